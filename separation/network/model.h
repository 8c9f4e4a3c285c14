#pragma once

#include "separation/network/tensors.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

/** The weights of the 4-source separation network, as column-major float
    tensors of fixed shapes. Built once per separation, filled by the loader,
    then only read, by any number of threads at once without locks. Every
    member is public data; nothing is computed or cached.

    Index i of the per-layer arrays is the layer (0..3), C_i = 48 * 2^i and
    D_i = 384 / 2^i. The residual-branch arrays are indexed [p][l][j]: p the
    family in the order encoder, decoder, time encoder, time decoder; l the
    channel slot (the layer for encoders, 3 - the layer for decoders, so slot
    l always holds C_l channels); j the sub-layer 0 or 1. */
namespace demucscpp
{

/** A tensor of the container, by the type its weight file reader takes. */
using tensor_target = std::variant<tensor1*, tensor3*, tensor4*, Eigen::VectorXf*, Eigen::MatrixXf*>;

/** Visits a tensor under its name in the weight file. */
using named_tensor_visitor = std::function<void (const std::string& name, tensor_target target)>;

/** Visits a tensor as (data, element count). */
using tensor_visitor = std::function<void (float*, int64_t)>;

/** The cross-domain transformer's weights. Polymorphic through its
    destructor and its tensor table, so the container can own either variant
    through a base pointer. Branch 0 is the frequency branch, 1 the time branch; the self
    arrays hold layers 0, 2, 4 of each branch at 3 * branch + layer / 2, the
    cross arrays layers 1, 3 at 2 * branch + (layer - 1) / 2. */
struct crosstransformer_base
{
    /** Width d, attention projection height h (3 * d) and feed-forward width ff. */
    crosstransformer_base (int d, int h, int ff);
    virtual ~crosstransformer_base() = default;

    crosstransformer_base (const crosstransformer_base&) = delete;
    crosstransformer_base& operator= (const crosstransformer_base&) = delete;

    tensor1 norm_in_weight, norm_in_bias, norm_in_t_weight, norm_in_t_bias;

    Eigen::MatrixXf self_in_proj_weight[6];
    Eigen::VectorXf self_in_proj_bias[6];
    Eigen::MatrixXf self_out_proj_weight[6];
    Eigen::VectorXf self_out_proj_bias[6];
    Eigen::MatrixXf self_linear1_weight[6];
    Eigen::VectorXf self_linear1_bias[6];
    Eigen::MatrixXf self_linear2_weight[6];
    Eigen::VectorXf self_linear2_bias[6];
    tensor1 self_norm1_weight[6], self_norm1_bias[6];
    tensor1 self_norm2_weight[6], self_norm2_bias[6];
    tensor1 self_norm_out_weight[6], self_norm_out_bias[6];
    Eigen::VectorXf self_gamma_1_scale[6], self_gamma_2_scale[6];

    Eigen::MatrixXf cross_in_proj_weight[4];
    Eigen::VectorXf cross_in_proj_bias[4];
    Eigen::MatrixXf cross_out_proj_weight[4];
    Eigen::VectorXf cross_out_proj_bias[4];
    Eigen::MatrixXf cross_linear1_weight[4];
    Eigen::VectorXf cross_linear1_bias[4];
    Eigen::MatrixXf cross_linear2_weight[4];
    Eigen::VectorXf cross_linear2_bias[4];
    tensor1 cross_norm1_weight[4], cross_norm1_bias[4];
    tensor1 cross_norm2_weight[4], cross_norm2_bias[4];
    tensor1 cross_norm3_weight[4], cross_norm3_bias[4];
    tensor1 cross_norm_out_weight[4], cross_norm_out_bias[4];
    Eigen::VectorXf cross_gamma_1_scale[4], cross_gamma_2_scale[4];

    /** Every tensor under its name in the weight file: the norms before
        the layers, then the layers of the frequency branch and of the time
        branch. */
    virtual void for_each_named_tensor (const named_tensor_visitor& visit);

    /** The same tensors, as (data, element count). */
    void for_each_tensor (const tensor_visitor& visit);
};

/** The 4-source transformer (d 512, h 1536, ff 2048) with the 1x1 channel
    samplers between the 384-channel encoders and the 512-wide transformer. */
struct demucs_crosstransformer_4s : crosstransformer_base
{
    demucs_crosstransformer_4s();
    ~demucs_crosstransformer_4s() override = default;

    tensor3 channel_upsampler_weight;      // [512, 384, 1]
    tensor1 channel_upsampler_bias;        // [512]
    tensor3 channel_downsampler_weight;    // [384, 512, 1]
    tensor1 channel_downsampler_bias;      // [384]
    tensor3 channel_upsampler_t_weight;
    tensor1 channel_upsampler_t_bias;
    tensor3 channel_downsampler_t_weight;
    tensor1 channel_downsampler_t_bias;

    /** The base's tensors, then the samplers. */
    void for_each_named_tensor (const named_tensor_visitor& visit) override;
};

/** The 6-source transformer (d 384, h 1152, ff 1536); nothing of its own. */
struct demucs_crosstransformer_6s : crosstransformer_base
{
    demucs_crosstransformer_6s();
    ~demucs_crosstransformer_6s() override = default;
};

/** The whole network's weights at their 4-source shapes. Storage is
    allocated at construction and left uninitialised; the transformer is
    made by whoever fills the container (the loader, or a test). */
struct demucs_model
{
    demucs_model();

    demucs_model (const demucs_model&) = delete;
    demucs_model& operator= (const demucs_model&) = delete;

    bool is_4s = false;

    tensor3 encoder_conv_weight[4];     // [C_i, E_i, 8], E = 4, 48, 96, 192
    tensor1 encoder_conv_bias[4];       // [C_i]
    tensor3 encoder_rewrite_weight[4];  // [2 C_i, C_i, 1]
    tensor1 encoder_rewrite_bias[4];    // [2 C_i]
    tensor3 tencoder_conv_weight[4];    // [C_i, T_i, 8], T = 2, 48, 96, 192
    tensor1 tencoder_conv_bias[4];
    tensor3 tencoder_rewrite_weight[4];
    tensor1 tencoder_rewrite_bias[4];
    tensor4 decoder_conv_tr_weight[4];  // [D_i, F_i, 8, 1], F = 192, 96, 48, 16
    tensor1 decoder_conv_tr_bias[4];    // [F_i]
    tensor4 decoder_rewrite_weight[4];  // [2 D_i, D_i, 3, 3]
    tensor1 decoder_rewrite_bias[4];    // [2 D_i]
    tensor3 tdecoder_conv_tr_weight[4]; // [D_i, G_i, 8], G = 192, 96, 48, 8
    tensor1 tdecoder_conv_tr_bias[4];   // [G_i]
    tensor3 tdecoder_rewrite_weight[4]; // [2 D_i, D_i, 3]
    tensor1 tdecoder_rewrite_bias[4];   // [2 D_i]

    tensor3 dconv_layers_0_weight[4][4][2]; // [C_l / 8, C_l, 3]
    tensor1 dconv_layers_0_bias[4][4][2];   // [C_l / 8]
    tensor1 dconv_layers_1_weight[4][4][2]; // [C_l / 8]
    tensor1 dconv_layers_1_bias[4][4][2];   // [C_l / 8]
    tensor3 dconv_layers_3_weight[4][4][2]; // [2 C_l, C_l / 8, 1]
    tensor1 dconv_layers_3_bias[4][4][2];   // [2 C_l]
    tensor1 dconv_layers_4_weight[4][4][2]; // [2 C_l]
    tensor1 dconv_layers_4_bias[4][4][2];   // [2 C_l]
    tensor1 dconv_layers_6_scale[4][4][2];  // [C_l]

    Eigen::MatrixXf freq_emb_embedding_weight; // 512 x 48

    std::unique_ptr<crosstransformer_base> crosstransformer;

    /** Every tensor of the container under its name in the weight file
        (353), then those of its transformer when there is one (172, and the
        4-source samplers' 8). This one table is
        what the loader accepts and what a complete file holds. */
    void for_each_named_tensor (const named_tensor_visitor& visit);

    /** The same tensors, as (data, element count). */
    void for_each_tensor (const tensor_visitor& visit);
};


} // namespace demucscpp
