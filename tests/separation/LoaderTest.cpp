// The separation weight file: the loader's table of names, the readers'
// layouts and half-precision widening, complete 4- and 6-source files, and
// every broken file rejected with its line.

#include "separation/model_file.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/ModelFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <set>

using namespace demucscpp;
using namespace torvex::test;

namespace
{
    struct LoadRun
    {
        bool loaded = false;
        std::string out, err;
    };

    // Runs the loader with std::cout and std::cerr captured, so that the tests can compare its
    // messages word for word. The model is passed in, since a test may load into one that has
    // already been filled.
    LoadRun load (const std::filesystem::path& path, demucs_model& model)
    {
        StreamCapture out (std::cout), err (std::cerr);
        LoadRun run;
        run.loaded = load_demucs_model (path.string(), model);
        run.out = out.text();
        run.err = err.text();
        return run;
    }

    std::filesystem::path pathIn (const TemporaryFolder& folder, const std::string& name)
    {
        return (folder / name).getFullPathName().toStdString();
    }

    /** The values times 2^24, summed. Left out of the thread sanitizer's
        books: it reads what this thread loaded, forty million values a
        model. */
    __attribute__ ((no_sanitize ("thread"))) int64_t scaledSum (const float* data, int64_t count)
    {
        // Finite halves are whole multiples of 2^-24, so the scaled values are integers and the
        // sum is exact: 1.0 adds 16777216 and the smallest half adds 1. An integer sum does not
        // depend on the order of the elements, so it comes out the same for row-major and
        // column-major storage.
        int64_t sum = 0;

        for (int64_t i = 0; i < count; ++i)
            sum += std::llround (std::ldexp (static_cast<double> (data[i]), 24));

        return sum;
    }

    // Each element's value times 2^24, summed per tensor name.
    std::map<std::string, int64_t> scaledSumsOf (demucs_model& model)
    {
        std::map<std::string, int64_t> sums;
        model.for_each_named_tensor ([&] (const std::string& name, tensor_target target)
        {
            const auto shape = shape_of (target);
            // The product takes all four dims, so a tensor of lower rank has to report 1 for those
            // it lacks.
            const int64_t count = shape.dims[0] * shape.dims[1] * shape.dims[2] * shape.dims[3];
            // The target is a variant of pointers to different tensor types. The generic lambda
            // brings each down to its float data.
            const float* data = std::visit ([] (auto* t) { return static_cast<const float*> (t->data()); }, target);
            sums[name] = scaledSum (data, count);
        });
        return sums;
    }

    uint32_t bitsOf (float value)
    {
        // Comparing bits tells 0 from -0 and lets NaNs be compared, neither of which == on floats
        // can do. Copying the bytes avoids reading a float through a pointer to another type.
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    // The widening worked out in double precision from the IEEE 754 fields.
    double expectedWidening (uint16_t half)
    {
        // Exponent 0 means a subnormal, mantissa * 2^-24; otherwise the implicit leading 1 adds
        // 1024. For 0x3c00 the exponent is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.
        // Exponent 31, infinity or NaN, is not treated specially here, so callers have to keep it
        // out.
        const int sign = half >> 15, exponent = (half >> 10) & 31, mantissa = half & 1023;
        const double magnitude = exponent == 0 ? std::ldexp (mantissa, -24)
                                               : std::ldexp (1024 + mantissa, exponent - 25);
        return sign != 0 ? -magnitude : magnitude;
    }

    // A scratch file holding the given halves, positioned at its start.
    FILE* fileOfHalves (int64_t count)
    {
        // The caller closes the file, which also removes it. Counts have to stay at or below
        // 0x7c00, or 31744, where the patterns reach infinity; the largest record written here has
        // 24576 halves.
        FILE* f = std::tmpfile();

        // Half bit pattern = record position: distinct finite values, so
        // every element shows where in the record it came from.
        for (int64_t i = 0; i < count; ++i)
        {
            const auto half = static_cast<uint16_t> (i);
            std::fwrite (&half, sizeof (half), 1, f);
        }

        // Back at the start, a reader begins with the first half, and a position of 0 afterwards
        // proves that it read nothing.
        std::rewind (f);
        return f;
    }
} // namespace

class SeparationLoader : public ::testing::Test
{
protected:
    // Runs once for the whole suite, because writing some forty million values for each test would
    // be slow. The folder has to exist before the path inside it can be formed.
    static void SetUpTestSuite()
    {
        folder = new TemporaryFolder();
        complete = new WrittenModelFile (writeRandomModelFile (pathIn (*folder, "complete-4s.bin"), 41, true));
    }

    static void TearDownTestSuite()
    {
        delete complete;
        delete folder;
        complete = nullptr;
        folder = nullptr;
    }

    // googletest builds a new fixture object for each test, so what the tests share has to be
    // static. They treat the complete file as read-only and write their own files beside it.
    static TemporaryFolder* folder;
    static WrittenModelFile* complete;
};

TemporaryFolder* SeparationLoader::folder = nullptr;
WrittenModelFile* SeparationLoader::complete = nullptr;

TEST (SeparationLoaderTable, NamesEveryTensorOfTheContainerOnceAndTheExamplesHitTheirMembers)
{
    demucs_model model;
    // The transformer's tensors belong to this object, so its type decides which names are listed:
    // 533 in all with the 4-source one, 525 with the 6-source one.
    model.crosstransformer = std::make_unique<demucs_crosstransformer_4s>();

    std::map<std::string, const float*> byName;
    std::set<const float*> named;
    model.for_each_named_tensor ([&] (const std::string& name, tensor_target target)
    {
        const float* data = std::visit ([] (auto* t) { return static_cast<const float*> (t->data()); }, target);
        // emplace reports false when the name is already there, so a name listed twice fails here.
        EXPECT_TRUE (byName.emplace (name, data).second) << name;
        named.insert (data);
    });

    int64_t floats = 0;
    // A second walk, without names, counts the floats on its own. At two bytes a half, 41,984,456
    // values make the 80.08 MB that the loader reports for the complete file.
    model.for_each_tensor ([&] (float*, int64_t size) { floats += size; });

    EXPECT_EQ (byName.size(), 533u);
    // Two names for one tensor would leave fewer addresses than names. Equal counts make the table
    // one to one.
    EXPECT_EQ (named.size(), 533u) << "two names share one tensor";
    EXPECT_EQ (floats, 41'984'456);

    // The cast holds because the 4-source transformer was put there at the top of the test.
    auto& four = static_cast<demucs_crosstransformer_4s&> (*model.crosstransformer);
    // The indices do not simply repeat the names. In the dconv arrays a decoder counts backwards,
    // decoder.3 being 0 and tdecoder.0 being 3, while conv_tr keeps its number. Transformer layers
    // are split by parity, self-attention at even and cross-attention at odd numbers, with
    // layers_t following layers: layers.4 is self 2, layers_t.0 is self 3, layers.1 is cross 0 and
    // layers_t.3 is cross 3.
    const std::pair<const char*, const float*> examples[] = {
        { "tdecoder.0.dconv.layers.1.3.weight", model.dconv_layers_3_weight[3][3][1].data() },
        { "decoder.3.dconv.layers.0.0.weight", model.dconv_layers_0_weight[1][0][0].data() },
        { "encoder.2.dconv.layers.1.6.scale", model.dconv_layers_6_scale[0][2][1].data() },
        { "crosstransformer.layers_t.3.norm3.bias", four.cross_norm3_bias[3].data() },
        { "crosstransformer.layers.4.gamma_2.scale", four.self_gamma_2_scale[2].data() },
        { "crosstransformer.layers_t.0.self_attn.in_proj_weight", four.self_in_proj_weight[3].data() },
        { "crosstransformer.layers.1.cross_attn.out_proj.bias", four.cross_out_proj_bias[0].data() },
        { "decoder.3.conv_tr.weight", model.decoder_conv_tr_weight[3].data() },
        { "freq_emb.embedding.weight", model.freq_emb_embedding_weight.data() },
        { "channel_downsampler_t.bias", four.channel_downsampler_t_bias.data() },
    };

    // operator[] adds a null entry for a name it does not find, so a missing name fails the
    // comparison. It also grows the map, so the size has to be checked before this loop.
    for (const auto& [name, data] : examples)
        EXPECT_EQ (byName[name], data) << name;

    // The first two names put an attention kind at a layer of the wrong parity, and the third goes
    // one past the last encoder, encoder.3.
    for (const auto* wrongParity : { "crosstransformer.layers.1.self_attn.in_proj_weight",
                                     "crosstransformer.layers_t.2.cross_attn.in_proj_bias", "encoder.4.conv.weight" })
        EXPECT_EQ (byName.count (wrongParity), 0u) << wrongParity;
}

TEST (SeparationLoaderTable, TheSixSourceTableHasNoSamplers)
{
    demucs_model model;
    model.crosstransformer = std::make_unique<demucs_crosstransformer_6s>();
    int count = 0, samplers = 0;
    model.for_each_named_tensor ([&] (const std::string& name, tensor_target)
    {
        ++count;
        // rfind from position 0 can match only at the very start, so this tests for a prefix
        // without searching the rest of the name.
        samplers += name.rfind ("channel_", 0) == 0 ? 1 : 0;
    });

    EXPECT_EQ (count, 525);
    EXPECT_EQ (samplers, 0);
}

TEST (SeparationLoaderHalves, EveryHalfWidensExactly)
{
    // The table takes in the edges of each range: 0x0001 and 0x03ff are the smallest and largest
    // subnormals, 0x0400 is the smallest normal value, and 0x7bff is the largest finite one, 2047
    // * 2^5 = 65504.
    const std::pair<uint16_t, float> examples[] = {
        { 0x3c00, 1.0f }, { 0xc000, -2.0f }, { 0x0001, 0x1p-24f }, { 0x7c00, INFINITY }, { 0xfc00, -INFINITY },
        { 0x7bff, 65504.0f }, { 0x0400, 0x1p-14f }, { 0x03ff, 1023 * 0x1p-24f },
    };

    for (const auto& [half, value] : examples)
        EXPECT_EQ (bitsOf (half_to_float (half)), bitsOf (value)) << std::hex << half;

    // Negative zero needs a comparison of bits. The loop below compares by value and would accept
    // +0 for it.
    EXPECT_EQ (bitsOf (half_to_float (0x8000)), 0x80000000u);
    EXPECT_EQ (bitsOf (half_to_float (0x7e00)), 0x7fc00000u); // quiet NaN, payload kept

    // The counter is wider than a half because a 16-bit one would wrap to 0 and the loop would
    // never end.
    for (uint32_t half = 0; half < 0x10000; ++half)
    {
        const auto h = static_cast<uint16_t> (half);
        const float value = half_to_float (h);

        // The two branches leave out exponent 31 with mantissa 0, the infinities, which the table
        // above covers.
        if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0)
        {
            // The sign moves from bit 15 to bit 31, the exponent is all ones, and the ten payload
            // bits move to the top of the 23-bit mantissa. For 0x7e00 the payload 0x200 becomes
            // 0x400000, which gives 0x7fc00000.
            EXPECT_EQ (bitsOf (value), ((h & 0x8000u) << 16) | 0x7f800000u | ((h & 0x3ffu) << 13)) << half;
        }
        else if ((h & 0x7c00) != 0x7c00)
        {
            // Both sides are exact in double, so plain equality is the right test and no tolerance
            // is needed.
            EXPECT_EQ (static_cast<double> (value), expectedWidening (h)) << half;
        }
    }
}

TEST (SeparationLoaderLog, FormatsIntoOneLineBufferAndPicksTheStreamByTheFile)
{
    const std::string longName (1500, 'n');
    std::string err;
    // The captures are nested so that one run yields both streams. A line that went to the wrong
    // one would turn up in the other text.
    const auto out = captureStdout ([&]
    {
        err = captureStderr ([&]
        {
            demucs_log (stdout, "%s: %d tensors\n", "model", 533);
            demucs_log (stderr, "%s", longName.c_str());
        });
    });

    EXPECT_EQ (out, "model: 533 tensors\n");
    // The 1500 characters have to come out cut to 1023, as many as a 1024-byte buffer holds beside
    // its terminator, and not overflow or vanish.
    EXPECT_EQ (err, std::string (1023, 'n'));
}

TEST (SeparationLoaderReaders, RecordsInRowMajorOrderKeepTheirLogicalIndices)
{
    // An Eigen matrix is column-major by default while the record is row-major, so copying the
    // values straight across would scramble them. Element (0, 1) has to hold half 1 and element
    // (1, 0) half 48.
    Eigen::MatrixXf embedding (512, 48);
    FILE* f = fileOfHalves (512 * 48);
    // The readers return the bytes they consumed, two for each half: 24576 values give 49152.
    EXPECT_EQ (load_single_matrix (f, "freq_emb.embedding.weight", embedding, { 512, 48, 1, 1 }, 512 * 48), 2u * 512 * 48);
    std::fclose (f);

    for (int a = 0; a < 512; ++a)
        for (int b = 0; b < 48; ++b)
            ASSERT_EQ (embedding (a, b), half_to_float (static_cast<uint16_t> (a * 48 + b))) << a << ", " << b;

    // The last index runs fastest: element (1, 2, 3) has to hold half (1 * 16 + 2) * 8 + 3 = 147.
    tensor4 decoder (48, 16, 8, 1);
    f = fileOfHalves (48 * 16 * 8);
    EXPECT_EQ (load_single_tensor4d (f, "decoder.3.conv_tr.weight", decoder, { 48, 16, 8, 1 }, 48 * 16 * 8), 2u * 6144);
    std::fclose (f);

    for (int a = 0; a < 48; ++a)
        for (int b = 0; b < 16; ++b)
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ (decoder (a, b, c, 0), half_to_float (static_cast<uint16_t> ((a * 16 + b) * 8 + c)));

    Eigen::VectorXf bias (1536);
    f = fileOfHalves (1536);
    EXPECT_EQ (load_single_vector (f, "v", bias, { 1536, 1, 1, 1 }, 1536), 3072u);
    std::fclose (f);
    EXPECT_EQ (bias (1000), half_to_float (1000));
}

TEST (SeparationLoaderReaders, RecordsOfAnotherShapePrintTheWrongSizeLinesAndReadNothing)
{
    struct Case
    {
        const char* what;
        // Taking the dims as a reference to an array of four keeps their count in the type, so a
        // case cannot pass a shorter list to a reader.
        std::function<size_t (FILE*, const int32_t (&)[4], int32_t)> read;
        int32_t dims[4];
        int32_t nelements;
        const char* lines;
    };

    tensor1 bias (48);
    tensor3 rewrite (96, 48, 1);
    tensor4 conv (48, 16, 8, 1);
    Eigen::VectorXf vector (512);
    Eigen::MatrixXf matrix (512, 48);

    // Several cases keep the element count and change the shape: 48 x 96 and 96 x 48 are both 4608
    // values. A reader that compared counts alone would accept them and put the values in the
    // wrong places. Each reader prints as many dims as its target has.
    const Case cases[] = {
        { "47 values for a 48-value bias",
          [&] (FILE* f, auto& d, int32_t n) { return load_single_tensor1d (f, "encoder.0.conv.bias", bias, d, n); },
          { 47, 1, 1, 1 }, 47,
          "load_single_tensor1d: tensor 'encoder.0.conv.bias' has wrong size in model file\n"
          "load_single_tensor1d: model file shape: [47], demucs shape: [48]\n" },
        { "same count, dims swapped",
          [&] (FILE* f, auto& d, int32_t n) { return load_single_tensor3d (f, "encoder.0.rewrite.weight", rewrite, d, n); },
          { 48, 96, 1, 1 }, 4608,
          "load_single_tensor3d: tensor 'encoder.0.rewrite.weight' has wrong size in model file\n"
          "load_single_tensor3d: model file shape: [48, 96, 1], demucs shape: [96, 48, 1]\n" },
        { "same count, a 1 in the middle",
          [&] (FILE* f, auto& d, int32_t n) { return load_single_tensor3d (f, "encoder.0.rewrite.weight", rewrite, d, n); },
          { 96, 1, 48, 1 }, 4608,
          "load_single_tensor3d: tensor 'encoder.0.rewrite.weight' has wrong size in model file\n"
          "load_single_tensor3d: model file shape: [96, 1, 48], demucs shape: [96, 48, 1]\n" },
        { "four dims, 6-source width",
          [&] (FILE* f, auto& d, int32_t n) { return load_single_tensor4d (f, "decoder.3.conv_tr.weight", conv, d, n); },
          { 48, 24, 8, 1 }, 9216,
          "load_single_tensor4d: tensor 'decoder.3.conv_tr.weight' has wrong size in model file\n"
          "load_single_tensor4d: model file shape: [48, 24, 8, 1], demucs shape: [48, 16, 8, 1]\n" },
        { "a vector of 384",
          [&] (FILE* f, auto& d, int32_t n) { return load_single_vector (f, "x.bias", vector, d, n); },
          { 384, 1, 1, 1 }, 384,
          "load_single_vector: vector 'x.bias' has wrong size in model file\n"
          "load_single_vector: model file shape: [384], demucs shape: [512]\n" },
        { "a transposed matrix",
          [&] (FILE* f, auto& d, int32_t n) { return load_single_matrix (f, "freq_emb.embedding.weight", matrix, d, n); },
          { 48, 512, 1, 1 }, 24576,
          "load_single_matrix: tensor 'freq_emb.embedding.weight' has wrong size in model file\n"
          "load_single_matrix: model file shape: [48, 512], demucs shape: [512, 48]\n" },
    };

    for (const auto& c : cases)
    {
        // The file holds as many halves as the record claims, so the refusal has to come from the
        // shape and not from running out of data.
        FILE* f = fileOfHalves (c.nelements);
        // Starting at 1 means that the 0 expected below has to come from the reader.
        size_t result = 1;
        const auto err = captureStderr ([&] { result = c.read (f, c.dims, c.nelements); });
        EXPECT_EQ (result, 0u) << c.what;
        EXPECT_EQ (std::ftell (f), 0) << c.what;
        EXPECT_EQ (err, c.lines) << c.what;
        std::fclose (f);
    }
}

TEST (SeparationLoaderDims, TrailingDimsOfOneMayBeLeftOut)
{
    TemporaryFolder folder;
    const std::vector<int32_t> forms[] = { { 96, 48 }, { 96, 48, 1 }, { 96, 48, 1, 1 } };

    for (const auto& dims : forms)
    {
        const auto path = pathIn (folder, "rewrite.bin");
        {
            // The stream lives in an inner block, so it is destroyed before the loader opens the
            // file.
            ModelFileStream stream (path, model_magic_4s);
            stream.header (dims, "encoder.0.rewrite.weight");
            std::vector<uint16_t> halves (96 * 48);
            for (size_t i = 0; i < halves.size(); ++i)
                halves[i] = static_cast<uint16_t> (i);
            stream.halves (halves);
        }

        demucs_model model;
        const auto run = load (path, model);

        // The record is placed; only the tensors without a record fail the load.
        EXPECT_FALSE (run.loaded);
        // One record of 533 is present, so 532 tensors lack theirs: the one named and 531 more.
        EXPECT_EQ (run.err, "load_demucs_model: loading model\n"
                            "load_demucs_model: invalid model data (no record for encoder.0.conv.weight "
                            "and 531 more tensors)\n") << dims.size();

        // The values are in place although the load as a whole failed, which shows that the
        // shorter dims were accepted.
        for (int a = 0; a < 96; ++a)
            for (int b = 0; b < 48; ++b)
                ASSERT_EQ (model.encoder_rewrite_weight[0] (a, b, 0), half_to_float (static_cast<uint16_t> (a * 48 + b)));
    }
}

TEST_F (SeparationLoader, TheCompleteFileLoadsEveryValueIntoItsTensor)
{
    // Checks the writer first, so that a miscounted file is not mistaken for a fault of the
    // loader.
    ASSERT_EQ (complete->records.size(), 533u);
    ASSERT_EQ (complete->values, 41'984'456);

    demucs_model model;
    const auto run = load (complete->path, model);

    ASSERT_TRUE (run.loaded) << run.err;
    EXPECT_TRUE (model.is_4s);
    EXPECT_NE (dynamic_cast<demucs_crosstransformer_4s*> (model.crosstransformer.get()), nullptr);
    EXPECT_EQ (run.err, "load_demucs_model: loading model\n");
    // The pattern is there for the elapsed time, the one part that changes from run to run. The
    // two spaces before 80.08 come from a field six characters wide.
    EXPECT_TRUE (std::regex_match (run.out, std::regex ("Loading model_file\\.\\.\\. \n"
                                                        "Checking the magic of model_file\n"
                                                        "Model magic is Demucs 4-source\n"
                                                        "Loading demucs model\\.\\.\\. \n"
                                                        "Loading weights from model_file\n"
                                                        "Loaded model \\(533 tensors,  80\\.08 MB\\) in [0-9]+\\.[0-9]{6} s\n")))
        << run.out;

    int tensors = 0;
    int64_t floats = 0;
    model.for_each_tensor ([&] (float*, int64_t size) { ++tensors; floats += size; });
    EXPECT_EQ (tensors, 533);
    EXPECT_EQ (floats, 41'984'456);
    // Sums kept by name also catch two tensors of the same shape that were swapped, which the
    // totals above cannot see.
    EXPECT_EQ (scaledSumsOf (model), complete->scaledSums);
}

TEST_F (SeparationLoader, ASixSourceFileLoadsWithItsShapesAndAFourSourceFileRestoresThem)
{
    const auto written = writeRandomModelFile (pathIn (*folder, "complete-6s.bin"), 43, false);
    ASSERT_EQ (written.records.size(), 525u);

    // One model takes both loads in turn, so the second has to undo the shapes that the first one
    // set.
    demucs_model model;
    const auto six = load (written.path, model);

    ASSERT_TRUE (six.loaded) << six.err;
    EXPECT_FALSE (model.is_4s);
    EXPECT_NE (dynamic_cast<demucs_crosstransformer_6s*> (model.crosstransformer.get()), nullptr);
    EXPECT_NE (six.out.find ("Model magic is Demucs 6-source\n"), std::string::npos);

    char megabytes[32];
    // Two bytes a value, in the same six-wide format as the loader's line, so that the padding
    // matches too.
    std::snprintf (megabytes, sizeof (megabytes), "%6.2f", static_cast<double> (written.values) * 2 / 1024 / 1024);
    EXPECT_NE (six.out.find ("Loaded model (525 tensors, " + std::string (megabytes) + " MB) in "), std::string::npos)
        << six.out;

    using dims3 = std::array<Eigen::Index, 3>;
    using dims4 = std::array<Eigen::Index, 4>;
    // The widths follow the number of sources, four channels each here and two each in tdecoder:
    // 24 and 12 for six sources, 16 and 8 for four. The parentheses around the braces keep the
    // macro from splitting its arguments at their commas.
    EXPECT_EQ (model.decoder_conv_tr_weight[3].dimensions(), (dims4 { 48, 24, 8, 1 }));
    EXPECT_EQ (model.decoder_conv_tr_bias[3].size(), 24);
    EXPECT_EQ (model.tdecoder_conv_tr_weight[3].dimensions(), (dims3 { 48, 12, 8 }));
    EXPECT_EQ (model.tdecoder_conv_tr_bias[3].size(), 12);
    EXPECT_EQ (model.crosstransformer->self_in_proj_weight[0].rows(), 1152);
    EXPECT_EQ (model.crosstransformer->cross_linear2_weight[3].cols(), 1536);
    EXPECT_EQ (scaledSumsOf (model), written.scaledSums);

    // Loading the 4-source file into the same model has to bring back the narrower decoder and the
    // 4-source transformer, or the sums would not match.
    const auto four = load (complete->path, model);
    ASSERT_TRUE (four.loaded) << four.err;
    EXPECT_EQ (model.decoder_conv_tr_weight[3].dimensions(), (dims4 { 48, 16, 8, 1 }));
    EXPECT_EQ (model.tdecoder_conv_tr_bias[3].size(), 8);
    EXPECT_EQ (scaledSumsOf (model), complete->scaledSums);
}

TEST_F (SeparationLoader, EveryBrokenFileIsRefusedWithItsLine)
{
    struct Case
    {
        const char* what;
        std::function<void (const std::filesystem::path&)> write;
        std::string lines; // standard error after the "loading model" line
    };

    // Returns a writer instead of writing at once, because the path is not known until the loop
    // below runs the case.
    const auto broken = [] (BrokenModelFile variant)
    {
        return [variant] (const std::filesystem::path& path) { writeBrokenModelFile (*complete, variant, path); };
    };
    // The name length is passed apart from the name so that a header can lie about it, as with
    // 100000 for encoder.0.conv.bias. The inner lambda copies its arguments because it outlives
    // this call.
    const auto oneRecord = [] (int32_t magic, std::vector<int32_t> dims, std::string name, int32_t nameLength)
    {
        return [=] (const std::filesystem::path& path)
        {
            ModelFileStream stream (path, magic);
            stream.header (static_cast<int32_t> (dims.size()), nameLength, dims, name);
            // The same 64 halves follow whatever the dims promise. The cases built this way have
            // to be refused for their name, dims or name length before the data matters.
            stream.halves (std::vector<uint16_t> (64, 0x3c00));
        };
    };
    const auto bytes = [] (std::string content)
    {
        return [=] (const std::filesystem::path& path) { std::ofstream (path, std::ios::binary) << content; };
    };
    const std::string invalid = "load_demucs_model: invalid model data (";

    // Some expected lines rest on arithmetic: 65536 * 65536 is 2^32, past the int32 limit and 0 if
    // it wrapped, and a file with nothing but the magic lacks all 533 records, the one named and
    // 532 more. With the 6-source magic the mismatch shows at decoder.3.conv_tr.weight, whose
    // width depends on the number of sources.
    const Case cases[] = {
        { "cut inside a header", broken (BrokenModelFile::cutInsideHeader), invalid + "truncated record header)\n" },
        { "cut inside a name", broken (BrokenModelFile::cutInsideName), invalid + "truncated name)\n" },
        { "cut inside data", broken (BrokenModelFile::cutInsideData), invalid + "truncated data of encoder.0.conv.bias)\n" },
        { "cut before the last byte", broken (BrokenModelFile::cutBeforeLastByte),
          invalid + "truncated data of channel_downsampler_t.bias)\n" },
        { "a record dropped", broken (BrokenModelFile::recordDropped),
          invalid + "no record for crosstransformer.layers_t.3.norm3.bias)\n" },
        { "five dims", broken (BrokenModelFile::fiveDims), invalid + "a record has 5 dims, at most 4)\n" },
        { "a negative dim", broken (BrokenModelFile::negativeDim), invalid + "negative dim -48)\n" },
        { "a negative name length", broken (BrokenModelFile::negativeNameLength), invalid + "name length -1)\n" },
        { "47 values for a 48-value bias", broken (BrokenModelFile::shortBias),
          "load_single_tensor1d: tensor 'encoder.0.conv.bias' has wrong size in model file\n"
          "load_single_tensor1d: model file shape: [47], demucs shape: [48]\n"
          "load_demucs_model: failed to load encoder.0.conv.bias\n" },
        { "the 6-source magic on a 4-source body", broken (BrokenModelFile::sixSourceMagicOnFourSourceBody),
          "load_single_tensor4d: tensor 'decoder.3.conv_tr.weight' has wrong size in model file\n"
          "load_single_tensor4d: model file shape: [48, 16, 8, 1], demucs shape: [48, 24, 8, 1]\n"
          "load_demucs_model: failed to load decoder.3.conv_tr.weight\n" },
        { "a name of no tensor", oneRecord (model_magic_4s, { 48, 4, 8 }, "encoder.4.conv.weight", 21),
          "load_demucs_model: failed to load encoder.4.conv.weight\n" },
        { "a sampler in a 6-source file", oneRecord (model_magic_6s, { 512, 384 }, "channel_upsampler.weight", 24),
          "load_demucs_model: failed to load channel_upsampler.weight\n" },
        { "self-attention at an odd layer",
          oneRecord (model_magic_4s, { 512 }, "crosstransformer.layers.1.self_attn.in_proj_bias", 48),
          "load_demucs_model: failed to load crosstransformer.layers.1.self_attn.in_proj_bias\n" },
        { "dims whose product leaves int32", oneRecord (model_magic_4s, { 65536, 65536 }, "x", 1),
          invalid + "element count above the 32-bit range)\n" },
        { "an oversized name length", oneRecord (model_magic_4s, { 48 }, "encoder.0.conv.bias", 100000),
          invalid + "name length 100000)\n" },
        { "a bad magic", bytes ("GGUF and more"), invalid + "bad magic)\n" },
        { "a file shorter than the magic", bytes ("4c"), invalid + "bad magic)\n" },
        { "only the magic", bytes ("4cmd"), invalid + "no record for encoder.0.conv.weight and 532 more tensors)\n" },
    };

    for (const auto& c : cases)
    {
        // Every case reuses this file name, so each writer has to replace what the last one left.
        // The model is new each time, so nothing from an earlier case can fill a gap.
        const auto path = pathIn (*folder, "broken.bin");
        c.write (path);

        demucs_model model;
        const auto run = load (path, model);

        EXPECT_FALSE (run.loaded) << c.what;
        EXPECT_EQ (run.err, "load_demucs_model: loading model\n" + c.lines) << c.what;
        // A refused file must not be announced as loaded on standard output either.
        EXPECT_EQ (run.out.find ("Loaded model"), std::string::npos) << c.what;
    }

    demucs_model model;
    // No case writes this name, so the open itself fails, and the message has to give the path.
    const auto missing = pathIn (*folder, "missing.bin");
    EXPECT_EQ (load (missing, model).err,
               "load_demucs_model: loading model\nload_demucs_model: failed to open " + missing.string() + "\n");
}
