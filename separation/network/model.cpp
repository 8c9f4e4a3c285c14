#include "separation/network/model.h"

namespace demucscpp
{

namespace
{
    void visit_all (const std::function<void (float*, int64_t)>& visit, tensor1* t, int n)
    {
        for (int i = 0; i < n; ++i)
            visit (t[i].data(), t[i].size());
    }

    template <typename Dense>
    void visit_dense (const std::function<void (float*, int64_t)>& visit, Dense* m, int n)
    {
        for (int i = 0; i < n; ++i)
            visit (m[i].data(), m[i].size());
    }
}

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

void crosstransformer_base::for_each_tensor (const std::function<void (float*, int64_t)>& visit)
{
    for (auto* t : { &norm_in_weight, &norm_in_bias, &norm_in_t_weight, &norm_in_t_bias })
        visit (t->data(), t->size());

    visit_dense (visit, self_in_proj_weight, 6);
    visit_dense (visit, self_in_proj_bias, 6);
    visit_dense (visit, self_out_proj_weight, 6);
    visit_dense (visit, self_out_proj_bias, 6);
    visit_dense (visit, self_linear1_weight, 6);
    visit_dense (visit, self_linear1_bias, 6);
    visit_dense (visit, self_linear2_weight, 6);
    visit_dense (visit, self_linear2_bias, 6);

    for (auto* t : { self_norm1_weight, self_norm1_bias, self_norm2_weight, self_norm2_bias, self_norm_out_weight,
                     self_norm_out_bias })
        visit_all (visit, t, 6);

    visit_dense (visit, self_gamma_1_scale, 6);
    visit_dense (visit, self_gamma_2_scale, 6);

    visit_dense (visit, cross_in_proj_weight, 4);
    visit_dense (visit, cross_in_proj_bias, 4);
    visit_dense (visit, cross_out_proj_weight, 4);
    visit_dense (visit, cross_out_proj_bias, 4);
    visit_dense (visit, cross_linear1_weight, 4);
    visit_dense (visit, cross_linear1_bias, 4);
    visit_dense (visit, cross_linear2_weight, 4);
    visit_dense (visit, cross_linear2_bias, 4);

    for (auto* t : { cross_norm1_weight, cross_norm1_bias, cross_norm2_weight, cross_norm2_bias, cross_norm3_weight,
                     cross_norm3_bias, cross_norm_out_weight, cross_norm_out_bias })
        visit_all (visit, t, 4);

    visit_dense (visit, cross_gamma_1_scale, 4);
    visit_dense (visit, cross_gamma_2_scale, 4);
}

demucs_crosstransformer_4s::demucs_crosstransformer_4s()
    : crosstransformer_base (512, 1536, 2048),
      channel_upsampler_weight (512, 384, 1), channel_upsampler_bias (512),
      channel_downsampler_weight (384, 512, 1), channel_downsampler_bias (384),
      channel_upsampler_t_weight (512, 384, 1), channel_upsampler_t_bias (512),
      channel_downsampler_t_weight (384, 512, 1), channel_downsampler_t_bias (384)
{
}

void demucs_crosstransformer_4s::for_each_tensor (const std::function<void (float*, int64_t)>& visit)
{
    crosstransformer_base::for_each_tensor (visit);

    const auto each = [&visit] (auto& tensor) { visit (tensor.data(), tensor.size()); };
    each (channel_upsampler_weight);
    each (channel_upsampler_bias);
    each (channel_downsampler_weight);
    each (channel_downsampler_bias);
    each (channel_upsampler_t_weight);
    each (channel_upsampler_t_bias);
    each (channel_downsampler_t_weight);
    each (channel_downsampler_t_bias);
}

demucs_crosstransformer_6s::demucs_crosstransformer_6s()
    : crosstransformer_base (384, 1152, 1536)
{
}

demucs_model::demucs_model()
{
    const int64_t inFreq[4] = { 4, 48, 96, 192 };
    const int64_t inTime[4] = { 2, 48, 96, 192 };
    const int64_t outFreq[4] = { 192, 96, 48, 16 };
    const int64_t outTime[4] = { 192, 96, 48, 8 };

    for (int i = 0; i < 4; ++i)
    {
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

void demucs_model::for_each_tensor (const std::function<void (float*, int64_t)>& visit)
{
    const auto each = [&visit] (auto* tensors, int n)
    {
        for (int i = 0; i < n; ++i)
            visit (tensors[i].data(), tensors[i].size());
    };

    each (encoder_conv_weight, 4);
    each (encoder_conv_bias, 4);
    each (encoder_rewrite_weight, 4);
    each (encoder_rewrite_bias, 4);
    each (tencoder_conv_weight, 4);
    each (tencoder_conv_bias, 4);
    each (tencoder_rewrite_weight, 4);
    each (tencoder_rewrite_bias, 4);
    each (decoder_conv_tr_weight, 4);
    each (decoder_conv_tr_bias, 4);
    each (decoder_rewrite_weight, 4);
    each (decoder_rewrite_bias, 4);
    each (tdecoder_conv_tr_weight, 4);
    each (tdecoder_conv_tr_bias, 4);
    each (tdecoder_rewrite_weight, 4);
    each (tdecoder_rewrite_bias, 4);

    each (&dconv_layers_0_weight[0][0][0], 32);
    each (&dconv_layers_0_bias[0][0][0], 32);
    each (&dconv_layers_1_weight[0][0][0], 32);
    each (&dconv_layers_1_bias[0][0][0], 32);
    each (&dconv_layers_3_weight[0][0][0], 32);
    each (&dconv_layers_3_bias[0][0][0], 32);
    each (&dconv_layers_4_weight[0][0][0], 32);
    each (&dconv_layers_4_bias[0][0][0], 32);
    each (&dconv_layers_6_scale[0][0][0], 32);

    visit (freq_emb_embedding_weight.data(), freq_emb_embedding_weight.size());

    if (crosstransformer != nullptr)
        crosstransformer->for_each_tensor (visit);
}

} // namespace demucscpp
