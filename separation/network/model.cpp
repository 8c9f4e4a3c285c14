/*
 * Allocates the network's weight tensors at their fixed shapes and ties each one to its name in
 * the weight file. The constructors do the sizing; the visit helpers walk the tensors in a fixed
 * order and hand out a name with a pointer to the live member, so a visitor can fill the container
 * or inspect it. for_each_tensor runs the same walk without the names. A tensor added to a struct
 * must be both sized in the constructor and listed in a visit helper, or the walk will miss it or
 * deliver it empty.
 */
#include "separation/network/model.h"

namespace demucscpp
{

namespace
{
    // The position here is the index p of the dconv arrays, so reordering the prefixes would bind
    // names to another family's tensors.
    const char* const family_prefixes[4] = { "encoder.", "decoder.", "tencoder.", "tdecoder." };

    using visitor = named_tensor_visitor;

    // Visits 16 tensors per layer, 64 in all. The decoder arrays here are indexed by the layer
    // number in the name itself, without the reversal that the residual branches need.
    void visit_layers (demucs_model& m, const visitor& visit)
    {
        for (int i = 0; i < 4; ++i)
        {
            const auto enc = "encoder." + std::to_string (i);
            visit (enc + ".conv.weight", &m.encoder_conv_weight[i]);
            visit (enc + ".conv.bias", &m.encoder_conv_bias[i]);
            visit (enc + ".rewrite.weight", &m.encoder_rewrite_weight[i]);
            visit (enc + ".rewrite.bias", &m.encoder_rewrite_bias[i]);

            const auto tenc = "tencoder." + std::to_string (i);
            visit (tenc + ".conv.weight", &m.tencoder_conv_weight[i]);
            visit (tenc + ".conv.bias", &m.tencoder_conv_bias[i]);
            visit (tenc + ".rewrite.weight", &m.tencoder_rewrite_weight[i]);
            visit (tenc + ".rewrite.bias", &m.tencoder_rewrite_bias[i]);

            const auto dec = "decoder." + std::to_string (i);
            visit (dec + ".conv_tr.weight", &m.decoder_conv_tr_weight[i]);
            visit (dec + ".conv_tr.bias", &m.decoder_conv_tr_bias[i]);
            visit (dec + ".rewrite.weight", &m.decoder_rewrite_weight[i]);
            visit (dec + ".rewrite.bias", &m.decoder_rewrite_bias[i]);

            const auto tdec = "tdecoder." + std::to_string (i);
            visit (tdec + ".conv_tr.weight", &m.tdecoder_conv_tr_weight[i]);
            visit (tdec + ".conv_tr.bias", &m.tdecoder_conv_tr_bias[i]);
            visit (tdec + ".rewrite.weight", &m.tdecoder_rewrite_weight[i]);
            visit (tdec + ".rewrite.bias", &m.tdecoder_rewrite_bias[i]);
        }
    }

    // Decoders count their layers from the deep end, so decoder i works on
    // the channels of slot 3 - i.
    void visit_residual_branches (demucs_model& m, const visitor& visit)
    {
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 2; ++j)
                {
                    // "decoder.0" has p 1 and i 0, so it lands in slot 3 with 384 channels, the
                    // width its transposed convolution takes in; "encoder.0" stays in slot 0 with
                    // 48. Without the reversal a decoder name would meet a tensor of the wrong
                    // shape.
                    const int l = (p == 0 || p == 2) ? i : 3 - i;
                    const auto base = family_prefixes[p] + std::to_string (i) + ".dconv.layers." + std::to_string (j);
                    // The numbers in the names are the file's own, so they skip 2 and 5, for which
                    // no tensor is held. Nine tensors for each of 4 families, 4 layers and 2
                    // sub-layers make 288.
                    visit (base + ".0.weight", &m.dconv_layers_0_weight[p][l][j]);
                    visit (base + ".0.bias", &m.dconv_layers_0_bias[p][l][j]);
                    visit (base + ".1.weight", &m.dconv_layers_1_weight[p][l][j]);
                    visit (base + ".1.bias", &m.dconv_layers_1_bias[p][l][j]);
                    visit (base + ".3.weight", &m.dconv_layers_3_weight[p][l][j]);
                    visit (base + ".3.bias", &m.dconv_layers_3_bias[p][l][j]);
                    visit (base + ".4.weight", &m.dconv_layers_4_weight[p][l][j]);
                    visit (base + ".4.bias", &m.dconv_layers_4_bias[p][l][j]);
                    visit (base + ".6.scale", &m.dconv_layers_6_scale[p][l][j]);
                }
    }

    // Binds the 16 tensors of one self-attention layer. base carries the branch and layer number
    // of the file, while s is the place in the arrays of six, already worked out by
    // visit_transformer.
    void visit_self_layer (crosstransformer_base& t, const std::string& base, int s, const visitor& visit)
    {
        visit (base + ".self_attn.in_proj_weight", &t.self_in_proj_weight[s]);
        visit (base + ".self_attn.in_proj_bias", &t.self_in_proj_bias[s]);
        visit (base + ".self_attn.out_proj.weight", &t.self_out_proj_weight[s]);
        visit (base + ".self_attn.out_proj.bias", &t.self_out_proj_bias[s]);
        visit (base + ".linear1.weight", &t.self_linear1_weight[s]);
        visit (base + ".linear1.bias", &t.self_linear1_bias[s]);
        visit (base + ".linear2.weight", &t.self_linear2_weight[s]);
        visit (base + ".linear2.bias", &t.self_linear2_bias[s]);
        visit (base + ".norm1.weight", &t.self_norm1_weight[s]);
        visit (base + ".norm1.bias", &t.self_norm1_bias[s]);
        visit (base + ".norm2.weight", &t.self_norm2_weight[s]);
        visit (base + ".norm2.bias", &t.self_norm2_bias[s]);
        visit (base + ".norm_out.weight", &t.self_norm_out_weight[s]);
        visit (base + ".norm_out.bias", &t.self_norm_out_bias[s]);
        visit (base + ".gamma_1.scale", &t.self_gamma_1_scale[s]);
        visit (base + ".gamma_2.scale", &t.self_gamma_2_scale[s]);
    }

    // Binds 18 tensors, two more than a self-attention layer because of norm3. c indexes the
    // arrays of four, so it must stay within 0..3.
    void visit_cross_layer (crosstransformer_base& t, const std::string& base, int c, const visitor& visit)
    {
        visit (base + ".cross_attn.in_proj_weight", &t.cross_in_proj_weight[c]);
        visit (base + ".cross_attn.in_proj_bias", &t.cross_in_proj_bias[c]);
        visit (base + ".cross_attn.out_proj.weight", &t.cross_out_proj_weight[c]);
        visit (base + ".cross_attn.out_proj.bias", &t.cross_out_proj_bias[c]);
        visit (base + ".linear1.weight", &t.cross_linear1_weight[c]);
        visit (base + ".linear1.bias", &t.cross_linear1_bias[c]);
        visit (base + ".linear2.weight", &t.cross_linear2_weight[c]);
        visit (base + ".linear2.bias", &t.cross_linear2_bias[c]);
        visit (base + ".norm1.weight", &t.cross_norm1_weight[c]);
        visit (base + ".norm1.bias", &t.cross_norm1_bias[c]);
        visit (base + ".norm2.weight", &t.cross_norm2_weight[c]);
        visit (base + ".norm2.bias", &t.cross_norm2_bias[c]);
        visit (base + ".norm3.weight", &t.cross_norm3_weight[c]);
        visit (base + ".norm3.bias", &t.cross_norm3_bias[c]);
        visit (base + ".norm_out.weight", &t.cross_norm_out_weight[c]);
        visit (base + ".norm_out.bias", &t.cross_norm_out_bias[c]);
        visit (base + ".gamma_1.scale", &t.cross_gamma_1_scale[c]);
        visit (base + ".gamma_2.scale", &t.cross_gamma_2_scale[c]);
    }

    // Branch 0 (frequency) has no suffix, branch 1 (time) "_t". Even layers
    // are self-attention, odd ones cross-attention.
    void visit_transformer (crosstransformer_base& t, const visitor& visit)
    {
        visit ("crosstransformer.norm_in.weight", &t.norm_in_weight);
        visit ("crosstransformer.norm_in.bias", &t.norm_in_bias);
        visit ("crosstransformer.norm_in_t.weight", &t.norm_in_t_weight);
        visit ("crosstransformer.norm_in_t.bias", &t.norm_in_t_bias);

        for (int branch = 0; branch < 2; ++branch)
            for (int k = 0; k < 5; ++k)
            {
                // Branch 1 with k 3 gives "crosstransformer.layers_t.3", an odd layer, stored at
                // cross index 2 * 1 + 1 = 3. Branch 1 with k 4 goes to self index 3 * 1 + 2 = 5,
                // the last of the six.
                const auto base = std::string ("crosstransformer.layers") + (branch == 1 ? "_t." : ".") + std::to_string (k);

                if (k % 2 == 0)
                    visit_self_layer (t, base, 3 * branch + k / 2, visit);
                else
                    visit_cross_layer (t, base, 2 * branch + (k - 1) / 2, visit);
            }
    }

    void visit_samplers (demucs_crosstransformer_4s& t, const visitor& visit)
    {
        visit ("channel_upsampler.weight", &t.channel_upsampler_weight);
        visit ("channel_upsampler.bias", &t.channel_upsampler_bias);
        visit ("channel_downsampler.weight", &t.channel_downsampler_weight);
        visit ("channel_downsampler.bias", &t.channel_downsampler_bias);
        visit ("channel_upsampler_t.weight", &t.channel_upsampler_t_weight);
        visit ("channel_upsampler_t.bias", &t.channel_upsampler_t_bias);
        visit ("channel_downsampler_t.weight", &t.channel_downsampler_t_weight);
        visit ("channel_downsampler_t.bias", &t.channel_downsampler_t_bias);
    }

    void visit_data (const tensor_visitor& visit, const tensor_target& target)
    {
        // The generic lambda is compiled once for each pointer type in tensor_target, so a type
        // added there must also offer data() and size(). The visitor gets the tensor's own
        // storage, not a copy, and can write through it; the pointer holds until that tensor is
        // resized or destroyed.
        std::visit ([&visit] (auto* tensor) { visit (tensor->data(), tensor->size()); }, target);
    }
}

// Sizes the 4 input norms, then 6 self-attention and 4 cross-attention layers, which are the 3
// even and 2 odd layers of each of the two branches. Matrices are output rows by input columns:
// with d 512, h 1536 and ff 2048, in_proj is 1536 x 512, linear1 is 2048 x 512 and linear2 is 512
// x 2048. The contents are left for the visitor to fill.
crosstransformer_base::crosstransformer_base (int d, int h, int ff)
    : norm_in_weight (d), norm_in_bias (d), norm_in_t_weight (d), norm_in_t_bias (d)
{
    for (int i = 0; i < 6; ++i)
    {
        self_in_proj_weight[i].resize (h, d);
        self_in_proj_bias[i].resize (h);
        self_out_proj_weight[i].resize (d, d);
        self_out_proj_bias[i].resize (d);
        self_linear1_weight[i].resize (ff, d);
        self_linear1_bias[i].resize (ff);
        self_linear2_weight[i].resize (d, ff);
        self_linear2_bias[i].resize (d);

        // The list needs a single pointer type, so it holds the tensor1 norms; the gamma scales
        // are Eigen vectors and are resized separately below.
        for (auto* t : { &self_norm1_weight[i], &self_norm1_bias[i], &self_norm2_weight[i], &self_norm2_bias[i],
                         &self_norm_out_weight[i], &self_norm_out_bias[i] })
            t->resize (d);

        self_gamma_1_scale[i].resize (d);
        self_gamma_2_scale[i].resize (d);
    }

    for (int i = 0; i < 4; ++i)
    {
        cross_in_proj_weight[i].resize (h, d);
        cross_in_proj_bias[i].resize (h);
        cross_out_proj_weight[i].resize (d, d);
        cross_out_proj_bias[i].resize (d);
        cross_linear1_weight[i].resize (ff, d);
        cross_linear1_bias[i].resize (ff);
        cross_linear2_weight[i].resize (d, ff);
        cross_linear2_bias[i].resize (d);

        for (auto* t : { &cross_norm1_weight[i], &cross_norm1_bias[i], &cross_norm2_weight[i], &cross_norm2_bias[i],
                         &cross_norm3_weight[i], &cross_norm3_bias[i], &cross_norm_out_weight[i], &cross_norm_out_bias[i] })
            t->resize (d);

        cross_gamma_1_scale[i].resize (d);
        cross_gamma_2_scale[i].resize (d);
    }
}

void crosstransformer_base::for_each_named_tensor (const named_tensor_visitor& visit)
{
    visit_transformer (*this, visit);
}

void crosstransformer_base::for_each_tensor (const tensor_visitor& visit)
{
    // The call is virtual, so on a 4-source transformer held through a base pointer this walk also
    // covers the samplers.
    for_each_named_tensor ([&visit] (const std::string&, tensor_target target) { visit_data (visit, target); });
}

// The samplers' 384 is the channel count of the deepest encoder layer, 48 << 3, and their 512 is
// the transformer width passed to the base; changing either number means changing the matching
// shapes too.
demucs_crosstransformer_4s::demucs_crosstransformer_4s()
    : crosstransformer_base (512, 1536, 2048),
      channel_upsampler_weight (512, 384, 1), channel_upsampler_bias (512),
      channel_downsampler_weight (384, 512, 1), channel_downsampler_bias (384),
      channel_upsampler_t_weight (512, 384, 1), channel_upsampler_t_bias (512),
      channel_downsampler_t_weight (384, 512, 1), channel_downsampler_t_bias (384)
{
}

void demucs_crosstransformer_4s::for_each_named_tensor (const named_tensor_visitor& visit)
{
    // The qualified name calls the base version directly; an unqualified call would dispatch back
    // to this override and recurse without end.
    crosstransformer_base::for_each_named_tensor (visit);
    visit_samplers (*this, visit);
}

// Works at width 384, the deepest encoder's own channel count, and adds no samplers, so the
// inherited walk yields the base's 172 tensors.
demucs_crosstransformer_6s::demucs_crosstransformer_6s()
    : crosstransformer_base (384, 1152, 1536)
{
}

demucs_model::demucs_model()
{
    // The tables chain the layers: an encoder takes in what the one before puts out, and a
    // decoder's output width is the next decoder's input. The ends differ by domain, with 4 and 2
    // channels going in and 16 and 8 coming out.
    const int64_t inFreq[4] = { 4, 48, 96, 192 };
    const int64_t inTime[4] = { 2, 48, 96, 192 };
    const int64_t outFreq[4] = { 192, 96, 48, 16 };
    const int64_t outTime[4] = { 192, 96, 48, 8 };

    for (int i = 0; i < 4; ++i)
    {
        // c runs 48, 96, 192, 384 while d runs 384, 192, 96, 48. For i 1 the frequency encoder's
        // convolution is 96 x 48 x 8 and the decoder's transposed one is 192 x 96 x 8 x 1. The
        // rewrite tensors have twice the channels because gating halves them again.
        const int64_t c = 48 << i;
        const int64_t d = 384 >> i;

        encoder_conv_weight[i].resize (c, inFreq[i], 8);
        encoder_conv_bias[i].resize (c);
        encoder_rewrite_weight[i].resize (2 * c, c, 1);
        encoder_rewrite_bias[i].resize (2 * c);
        tencoder_conv_weight[i].resize (c, inTime[i], 8);
        tencoder_conv_bias[i].resize (c);
        tencoder_rewrite_weight[i].resize (2 * c, c, 1);
        tencoder_rewrite_bias[i].resize (2 * c);
        decoder_conv_tr_weight[i].resize (d, outFreq[i], 8, 1);
        decoder_conv_tr_bias[i].resize (outFreq[i]);
        decoder_rewrite_weight[i].resize (2 * d, d, 3, 3);
        decoder_rewrite_bias[i].resize (2 * d);
        tdecoder_conv_tr_weight[i].resize (d, outTime[i], 8);
        tdecoder_conv_tr_bias[i].resize (outTime[i]);
        tdecoder_rewrite_weight[i].resize (2 * d, d, 3);
        tdecoder_rewrite_bias[i].resize (2 * d);
    }

    for (int p = 0; p < 4; ++p)
        for (int l = 0; l < 4; ++l)
            for (int j = 0; j < 2; ++j)
            {
                // The width follows the slot, not the layer number in the name, so all four
                // families share one shape per slot. Slot 2 has c 192, squeezed to 24 and widened
                // to 384. c is a multiple of 8 in each slot, so c / 8 is exact.
                const int64_t c = 48 << l;
                dconv_layers_0_weight[p][l][j].resize (c / 8, c, 3);
                dconv_layers_0_bias[p][l][j].resize (c / 8);
                dconv_layers_1_weight[p][l][j].resize (c / 8);
                dconv_layers_1_bias[p][l][j].resize (c / 8);
                dconv_layers_3_weight[p][l][j].resize (2 * c, c / 8, 1);
                dconv_layers_3_bias[p][l][j].resize (2 * c);
                dconv_layers_4_weight[p][l][j].resize (2 * c);
                dconv_layers_4_bias[p][l][j].resize (2 * c);
                dconv_layers_6_scale[p][l][j].resize (c);
            }

    freq_emb_embedding_weight.resize (512, 48);
}

void demucs_model::for_each_named_tensor (const named_tensor_visitor& visit)
{
    visit_layers (*this, visit);
    visit_residual_branches (*this, visit);
    visit ("freq_emb.embedding.weight", &freq_emb_embedding_weight);

    // Without a transformer the walk stops after 353 tensors; with the 6-source one it reaches 525
    // and with the 4-source one 533. A caller that wants the transformer's weights filled must
    // therefore create it before the walk.
    if (crosstransformer != nullptr)
        crosstransformer->for_each_named_tensor (visit);
}

void demucs_model::for_each_tensor (const tensor_visitor& visit)
{
    for_each_named_tensor ([&visit] (const std::string&, tensor_target target) { visit_data (visit, target); });
}

} // namespace demucscpp
