/*
 * Separates one stereo segment into four sources with a network of two branches, one fed by the
 * spectrogram and one by the waveform. A segment_run carries the state of one pass: the encoders
 * fill the skip tensors in the buffers, the bottleneck joins the deepest pair, the decoders use
 * the skips up in reverse order, and the two outputs are added per source. The order is fixed,
 * because each stage reads what the one before left behind and the last needs the mean and
 * deviation saved by the first. The STFT workspace serves both the forward transform and every
 * inverse one, so its contents never outlast a step.
 */
#include "separation/forward_pass.h"

#include "separation/network/transformer.h"

#include "separation/network/gemm.h"

#include <cmath>
#include <sstream>
#include <string>
#include <utility>

namespace demucscpp
{
namespace
{
constexpr int hop = 1024;
constexpr int freqRows = 2048;

/** The fraction of report k of a segment: (share k) / 26 + base in single
    precision, the product first. */
float fraction (float base, float share, int k)
{
    // With base 0.2 and share 0.1, report 13 gives 0.1 * 13 / 26 + 0.2 = 0.25. The last decoder
    // sends report 26, which lands on base + share up to rounding.
    return share * (float) k / 26.0f + base;
}

std::string sizesText (std::initializer_list<Eigen::Index> sizes)
{
    std::ostringstream text;
    const char* separator = "";

    for (const auto size : sizes)
    {
        text << separator << size;
        separator = ", ";
    }

    return text.str();
}

struct standardisation
{
    float mean;
    float deviation;
};

/** Standardises the n values in place with their mean and their deviation
    over n - 1, keeping both (without the 1e-5 that keeps silence finite)
    for the de-normalisation. */
standardisation standardise (float* values, Eigen::Index n)
{
    // The map works on the caller's memory, so both sums must be finished before the values are
    // overwritten. They run in double because a long single-precision sum loses small terms. The
    // values 1 and 3 give mean 2 and deviation sqrt (2 / 1) = 1.414, and become about -0.707 and
    // 0.707. n must be at least 2, as the deviation divides by n - 1.
    Eigen::Map<Eigen::ArrayXf> a (values, n);
    const double mean = a.cast<double>().sum() / (double) n;
    const double squares = (a.cast<double>() - mean).square().sum();
    const standardisation s { (float) mean, (float) std::sqrt (squares / (double) (n - 1)) };

    a = (a - s.mean) / (s.deviation + 1e-5f);
    return s;
}

/** x with other extents over the same element order. A frequency-branch
    tensor (C, F, T) is laid out as (1, C, F T), one row of C channels over
    F T positions, which is the form the channel samplers take. */
tensor3 reshaped (const tensor3& x, Eigen::Index d0, Eigen::Index d1, Eigen::Index d2)
{
    const Eigen::array<Eigen::Index, 3> extents { d0, d1, d2 };
    // reshape is a lazy view of x; the named tensor makes the copy that may outlive it. The
    // product of the extents must equal x's size. With F = 8, element (c, 3, 2) becomes (0, c, 3 +
    // 8 * 2) = (0, c, 19).
    tensor3 y = x.reshape (extents);
    return y;
}

void mirror_pad_mix (const demucs_segment_buffers& b, Eigen::MatrixXf& padded)
{
    // The edge samples are repeated: with a left pad of 1536, column 1536 holds sample 0, and so
    // does column 1535, while column 0 holds sample 1535. Both pads are read from the mix itself,
    // so the segment must be at least as long as the longer one, pad_right.
    padded.resize (2, b.padded_length);
    padded.middleCols (b.pad_left, b.segment_length) = b.mix;
    padded.leftCols (b.pad_left) = b.mix.leftCols (b.pad_left).rowwise().reverse();
    padded.rightCols (b.pad_right) = b.mix.rightCols (b.pad_right).rowwise().reverse();
}

/** x (4, 2048, T): channels 2c and 2c + 1 hold the real and imaginary
    parts of bins 0..2047 of channel c, frames 2 .. T + 1 of the STFT. */
tensor3 frequency_input (const stft_workspace& ws, Eigen::Index frames)
{
    tensor3 x (4, freqRows, frames);

    for (Eigen::Index t = 0; t < frames; ++t)
        for (Eigen::Index f = 0; f < freqRows; ++f)
            for (Eigen::Index c = 0; c < 2; ++c)
            {
                // Bin 5 of channel 1 in STFT frame 2 goes to x (2, 5, 0) and x (3, 5, 0).
                const auto bin = ws.spec (c, f, t + 2);
                x (2 * c, f, t) = bin.real();
                x (2 * c + 1, f, t) = bin.imag();
            }

    return x;
}

/** freq (48, 512, T) += 2 E^T on every frame: the learned frequency
    embedding, stored at half its strength. */
void add_frequency_embedding (const demucs_model& model, tensor3& freq)
{
    // Evaluated once into a real matrix, so that the loop below can add it from contiguous memory,
    // one whole frame at a time.
    const Eigen::MatrixXf twice = 2.0f * model.freq_emb_embedding_weight.transpose();
    const Eigen::Index frame = twice.size();

    // The loop below works on raw pointers with no bounds checks, so a wrong shape has to be
    // stopped here.
    if (freq.dimension (0) != twice.rows() || freq.dimension (1) != twice.cols())
        throw network_error ("apply_model: the frequency embedding does not fit the first encoder's output");

    for (Eigen::Index t = 0; t < freq.dimension (2); ++t)
        Eigen::Map<Eigen::ArrayXf> (freq.data() + t * frame, frame) += Eigen::Map<const Eigen::ArrayXf> (twice.data(), frame);
}

/** Source s of the frequency output, de-normalised, as the workspace's
    spectrogram: bin 2048 and the two frames at either end stay zero. */
void source_spectrogram (const tensor3& freq_out, int s, standardisation norm, stft_workspace& ws)
{
    // The workspace still holds the previous source or the mix's own spectrum, and the loop does
    // not write the top bin or the outer frames.
    ws.spec.setZero();

    // Each source owns four channels in a row: source 2 reads channels 8 and 9 for the left side,
    // 10 and 11 for the right. The mean is added to real and imaginary parts alike because both
    // were standardised together.
    for (Eigen::Index t = 0; t < freq_out.dimension (2); ++t)
        for (Eigen::Index f = 0; f < freqRows; ++f)
            for (Eigen::Index c = 0; c < 2; ++c)
                ws.spec (c, f, t + 2) = { norm.deviation * freq_out (4 * s + 2 * c, f, t) + norm.mean,
                                          norm.deviation * freq_out (4 * s + 2 * c + 1, f, t) + norm.mean };
}

// The state of one apply_model call. It holds references only, so everything passed in must
// outlive it, and it is filled by position, so the order of the members up to layers matters.
struct segment_run
{
    const demucs_model& model;
    demucs_segment_buffers& b;
    stft_workspace& ws;
    const progress_callback& progress;
    float base, share;
    const segment_layers& layers;

    // Written by encode and read by sum_branches; each branch is scaled back with its own pair.
    standardisation freq_norm {}, time_norm {};

    void report_at (float at, const std::string& text) const { progress (at, text); }
    void report (int k, const std::string& text) const { progress (fraction (base, share, k), text); }

    tensor3 prepare_frequency_branch()
    {
        report_at (base, "3., apply_model mix shape: (" + sizesText ({ b.mix.rows(), b.mix.cols() }) + ")");
        mirror_pad_mix (b, ws.signal);
        stft (ws);
        // Two frames at either end are left out here, and source_spectrogram puts them back as
        // zeros.
        const Eigen::Index frames = ws.spec.dimension (2) - 4;
        report_at (base, "buffers.z: " + sizesText ({ ws.spec.dimension (0), ws.spec.dimension (1), frames }));

        tensor3 x = frequency_input (ws, frames);
        report_at (base, "buffers.x: " + sizesText ({ x.dimension (0), x.dimension (1), x.dimension (2) }));
        // One mean and one deviation cover all channels, bins and frames, so the balance between
        // them is kept.
        freq_norm = standardise (x.data(), x.size());
        return x;
    }

    tensor3 prepare_time_branch()
    {
        tensor3 time_in (1, 2, b.segment_length);
        // A copy is standardised, so b.mix keeps its values.
        Eigen::Map<Eigen::MatrixXf> (time_in.data(), 2, b.segment_length) = b.mix;
        report_at (base, "Freq branch: normalized");
        time_norm = standardise (time_in.data(), time_in.size());
        report_at (base, "Time branch: normalized");
        return time_in;
    }

    void encode()
    {
        tensor3 x = prepare_frequency_branch();

        {
            // The inner scope frees the time input before the frequency encoder runs, which keeps
            // peak memory down.
            const tensor3 time_in = prepare_time_branch();
            layers.time_encoder (model, 0, time_in, b.time_skip[0]);
        }
        report (1, "Time encoder 0");

        layers.freq_encoder (model, 0, x, b.freq_skip[0]);
        x = tensor3();
        report (2, "Freq encoder 0");

        // The embedding goes in before the skip is read by the last decoder.
        add_frequency_embedding (model, b.freq_skip[0]);
        report (2, "Freq branch: applied frequency embedding");

        // Level i reads the skip of level i - 1 and writes its own, so skip 3 is both the deepest
        // output and the bottleneck's input. The reports run from 3 to 8.
        for (int i = 1; i < 4; ++i)
        {
            layers.time_encoder (model, i, b.time_skip[i - 1], b.time_skip[i]);
            report (2 * i + 1, "Time encoder " + std::to_string (i));
            layers.freq_encoder (model, i, b.freq_skip[i - 1], b.freq_skip[i]);
            report (2 * i + 2, "Freq encoder " + std::to_string (i));
        }
    }

    void bottleneck (tensor3& freq, tensor3& time)
    {
        // The cast gives null for another transformer type and for an empty pointer, so both end
        // in the same error.
        const auto* four = dynamic_cast<const demucs_crosstransformer_4s*> (model.crosstransformer.get());

        if (four == nullptr)
            throw network_error ("apply_model: the model is not the 4-source network");

        const auto& ct = *four;
        // References, not copies: the first decoder still needs both skips after the bottleneck.
        const tensor3& f3 = b.freq_skip[3];
        const tensor3& t3 = b.time_skip[3];

        const auto rows = f3.dimension (1), frames = f3.dimension (2);
        // The sampler mixes channels at each position separately, so frequency rows and frames can
        // be flattened into one axis: 8 rows and 336 frames become 2688 positions, and the outer
        // reshape restores them.
        tensor3 freq_wide = reshaped (apply_channel_upsampler (reshaped (f3, 1, 384, rows * frames),
                                                               ct.channel_upsampler_weight, ct.channel_upsampler_bias),
                                      512, rows, frames);
        report (8, "Freq channels upsampled");
        tensor3 time_wide = apply_channel_upsampler (t3, ct.channel_upsampler_t_weight, ct.channel_upsampler_t_bias);
        report (8, "Time channels upsampled");

        // Works on both tensors in place. It gets base and share because the progress between
        // reports 8 and 18 is left to it.
        layers.crosstransformer (model, freq_wide, time_wide, progress, base, share);
        report (18, "Crosstransformer finished");

        freq = reshaped (apply_channel_downsampler (reshaped (freq_wide, 1, 512, rows * frames),
                                                    ct.channel_downsampler_weight, ct.channel_downsampler_bias),
                         384, rows, frames);
        freq_wide = tensor3();
        report (18, "Freq channels downsampled");
        time = apply_channel_downsampler (time_wide, ct.channel_downsampler_t_weight, ct.channel_downsampler_t_bias);
        report (18, "Time channels downsampled");
    }

    /** Each decoder consumes its input and the skip of the encoder it
        mirrors, so neither outlives the sum it makes of them; the time
        decoder is told the length of that encoder's input. */
    void decode (tensor3& freq, tensor3& time)
    {
        for (int i = 0; i < 4; ++i)
        {
            // Decoder 0 takes level 3 and, as its output length, that of time skip 2; decoder 3
            // takes level 0 and the segment length. Skip level - 1 is still whole at this point,
            // since it is only used up in the next round.
            const int level = 3 - i;
            const int64_t out_length = level > 0 ? b.time_skip[level - 1].dimension (2) : b.segment_length;

            tensor3 out;
            layers.freq_decoder (model, i, std::move (freq), out, std::move (b.freq_skip[level]));
            freq = std::move (out);
            // std::move alone does not promise that the storage is gone, so the skip is emptied
            // explicitly. After decode all skips are empty and only a new encode fills them.
            b.freq_skip[level] = tensor3();
            report (19 + 2 * i, "Freq: decoder " + std::to_string (i));

            out = tensor3();
            layers.time_decoder (model, i, std::move (time), out, std::move (b.time_skip[level]), out_length);
            time = std::move (out);
            b.time_skip[level] = tensor3();
            report (20 + 2 * i, "Time: decoder " + std::to_string (i));
        }
    }

    /** Source s = the cropped ISTFT of its de-normalised spectrogram plus
        its de-normalised time output. */
    void sum_branches (const tensor3& freq_out, const tensor3& time_out)
    {
        report_at (base + share, "Mask + istft");
        const std::string text = "mix: " + sizesText ({ b.mix.rows(), b.mix.cols() });
        const Eigen::Index n = b.segment_length;

        for (int s = 0; s < 4; ++s)
        {
            // The inverse transform reads ws.spec and leaves its result in ws.signal, so each
            // source must be added up before the next one overwrites both.
            source_spectrogram (freq_out, s, freq_norm, ws);
            ws.signal.resize (2, b.padded_length);
            istft (ws);

            for (Eigen::Index c = 0; c < 2; ++c)
            {
                // The samples of one source and channel are not adjacent in memory: in (4, 2, n)
                // they lie 8 apart, with source 2, channel 1 starting at offset 2 + 4 * 1 = 6. In
                // the time output, (1, 8, n), the same signal is row 5, also with a stride of 8.
                Eigen::Map<Eigen::ArrayXf, 0, Eigen::InnerStride<>> out (
                    &b.sources_out (s, c, 0), n, Eigen::InnerStride<> (b.sources_out.dimension (0) * b.sources_out.dimension (1)));
                Eigen::Map<const Eigen::ArrayXf, 0, Eigen::InnerStride<>> time_part (&time_out (0, 2 * s + c, 0), n,
                                                            Eigen::InnerStride<> (time_out.dimension (1)));
                out = ws.signal.row (c).segment (b.pad_left, n).transpose().array()
                      + (time_norm.deviation * time_part + time_norm.mean);
            }

            report_at (base + share, text);
        }
    }
};
} // namespace

// The padded length is a whole number of hops: 2500 samples give 3 frames, pads of 1536 and 3072 -
// 2500 + 1536 = 2108, and 6144 in total. Members are initialised in the order of their
// declaration, so segment_frames must be declared before the sizes derived from it.
demucs_segment_buffers::demucs_segment_buffers (int nb_channels, int segment_samples, int nb_sources)
    : segment_length (segment_samples),
      segment_frames ((segment_samples + hop - 1) / hop),
      pad_left (hop / 2 * 3),
      pad_right (segment_frames * hop - segment_samples + hop / 2 * 3),
      padded_length (segment_frames * hop + 3 * hop),
      z_frames (segment_samples / hop + 1),
      mix (nb_channels, segment_samples),
      sources_out (nb_sources, nb_channels, segment_samples)
{
    // The channel arithmetic above is written for exactly two channels and four sources.
    if (nb_channels != 2 || nb_sources != 4)
        throw network_error ("apply_model: only the 4-source stereo network is supported");
}

void apply_model (const demucs_model& model, demucs_segment_buffers& buffers, stft_workspace& stft,
                  const progress_callback& progress, float base, float share)
{
    // Built once, on the first call, and shared by later calls, also across threads.
    static const segment_layers network;
    apply_model (model, buffers, stft, progress, base, share, network);
}

void apply_model (const demucs_model& model, demucs_segment_buffers& buffers, stft_workspace& stft,
                  const progress_callback& progress, float base, float share, const segment_layers& layers)
{
    // The run changes the buffers and the workspace throughout, so calls that overlap in time need
    // their own pair of them; the model is only read through a const reference.
    segment_run run { model, buffers, stft, progress, base, share, layers };
    run.encode();

    tensor3 freq, time;
    run.bottleneck (freq, time);
    run.decode (freq, time);
    run.sum_branches (freq, time);
}

} // namespace demucscpp
