/*
 * Writes model files filled with random half floats, and damaged copies of them. A complete file
 * is a magic number followed by records, each a header (dimension count, name length, dimensions,
 * name) and its values; names and shapes come from the loader's own model. While writing, the byte
 * range and exact sum of each record are noted in a WrittenModelFile. The damaged copies are cut,
 * spliced or extended from those ranges, so the complete file must still be on disk unchanged when
 * they are made.
 */
#include "ModelFileWriter.h"
#include "SeededBits.h"

#include "separation/model_file.h"

#include <algorithm>
#include <stdexcept>

namespace torvex::test
{

namespace
{
    template <typename Value>
    void put (std::ofstream& out, Value value)
    {
        // Little-endian on every machine this program builds for.
        out.write (reinterpret_cast<const char*> (&value), sizeof (value));
    }

    // The names and shapes the loader expects, from its own table, for a
    // container of the given variant.
    struct TableEntry
    {
        std::string name;
        std::vector<int32_t> dims;
        int64_t count = 1;
    };

    // Builds an empty model of the variant and lists its named tensors in the order the model
    // visits them, which becomes the record order in the file. Only the six-source branch resizes
    // decoder tensors; for four sources the model's own shapes stand.
    std::vector<TableEntry> tableFor (bool fourSources)
    {
        demucscpp::demucs_model model;

        if (fourSources)
        {
            model.crosstransformer = std::make_unique<demucscpp::demucs_crosstransformer_4s>();
        }
        else
        {
            model.crosstransformer = std::make_unique<demucscpp::demucs_crosstransformer_6s>();
            model.decoder_conv_tr_weight[3].resize (48, 24, 8, 1);
            model.decoder_conv_tr_bias[3].resize (24);
            model.tdecoder_conv_tr_weight[3].resize (48, 12, 8);
            model.tdecoder_conv_tr_bias[3].resize (12);
        }

        std::vector<TableEntry> table;
        model.for_each_named_tensor ([&] (const std::string& name, demucscpp::tensor_target target)
        {
            const auto shape = demucscpp::shape_of (target);
            TableEntry entry { name, {}, 1 };

            for (int k = 0; k < shape.rank; ++k)
            {
                entry.dims.push_back (static_cast<int32_t> (shape.dims[k]));
                entry.count *= shape.dims[k];
            }

            // Trailing dimensions of 1 are dropped, but one dimension always stays: {48, 1, 1}
            // becomes {48} and {1, 1} becomes {1}. The count is unaffected.
            while (entry.dims.size() > 1 && entry.dims.back() == 1)
                entry.dims.pop_back();

            table.push_back (std::move (entry));
        });
        return table;
    }

    // A normal half of magnitude 2^-10 .. 2^-3 (exponent 5..12): its value
    // times 2^24 is the integer (1024 + mantissa) << (exponent - 1).
    [[gnu::always_inline]] inline uint16_t randomHalf (uint32_t bits, int64_t& scaled)
    {
        const uint32_t sign = bits & 1u;
        // Bit 0 is the sign, bits 1 to 3 the exponent and bits 4 to 13 the mantissa. Bits of 0
        // give exponent 5 and the half 0x1400, which is 2^-10; its scaled value is 1024 << 4 =
        // 16384, or 2^-10 times 2^24. Exponents 5 to 12 leave out zeros, subnormals, infinities
        // and NaNs, and integer sums stay free of rounding.
        const uint32_t exponent = 5 + ((bits >> 1) & 7u);
        const uint32_t mantissa = (bits >> 4) & 0x3ffu;
        const int64_t magnitude = static_cast<int64_t> (1024 + mantissa) << (exponent - 1);
        scaled += sign != 0 ? -magnitude : magnitude;
        return static_cast<uint16_t> ((sign << 15) | (exponent << 10) | mantissa);
    }

    /** Fills the values with random halves, adding their scaled values to
        scaled. Left out of the thread sanitizer's books like the weights of
        a random model: the file is written before any thread reads it. */
    __attribute__ ((no_sanitize ("thread"))) void fillHalves (SeededBits& bits, std::vector<uint16_t>& values, int64_t& scaled)
    {
        auto local = bits;
        auto sum = scaled;
        // Indexing a plain pointer: the vector's iterators would be calls of
        // their own in an unoptimised build, each one checked.
        auto* const data = values.data();

        for (size_t i = 0, n = values.size(); i < n; ++i)
            data[i] = randomHalf (local.next(), sum);

        // The advanced generator is handed back so that the next record continues the sequence
        // instead of repeating this one.
        bits = local;
        scaled = sum;
    }

    // Copies the bytes from offset up to but not including end, in pieces of at most 1 MiB. The
    // range must lie within the source file, as the reads are not checked.
    void copyBytes (const std::filesystem::path& from, int64_t offset, int64_t end, std::ofstream& out)
    {
        std::ifstream in (from, std::ios::binary);
        in.seekg (offset);
        std::vector<char> buffer (1 << 20);

        for (int64_t left = end - offset; left > 0;)
        {
            const auto chunk = std::min<int64_t> (left, static_cast<int64_t> (buffer.size()));
            in.read (buffer.data(), chunk);
            out.write (buffer.data(), chunk);
            left -= chunk;
        }
    }

    // The reference points into file.records, so it lives no longer than that file object.
    const WrittenRecord& recordNamed (const WrittenModelFile& file, const std::string& name)
    {
        for (const auto& record : file.records)
            if (record.name == name)
                return record;

        throw std::invalid_argument ("no record " + name);
    }

    void writeCut (const WrittenModelFile& complete, int64_t size, const std::filesystem::path& path)
    {
        std::ofstream out (path, std::ios::binary);
        copyBytes (complete.path, 0, size, out);
    }

    // Joins what lies before the dropped record to what lies after it; the last record's end
    // stands for the end of the file.
    void writeWithout (const WrittenModelFile& complete, const WrittenRecord& dropped, const std::filesystem::path& path)
    {
        std::ofstream out (path, std::ios::binary);
        copyBytes (complete.path, 0, dropped.offset, out);
        copyBytes (complete.path, dropped.end, complete.records.back().end, out);
    }

    void writeWithMagic (const WrittenModelFile& complete, int32_t magic, const std::filesystem::path& path)
    {
        std::ofstream out (path, std::ios::binary);
        put (out, magic);
        // Copying resumes at 4, just past the int32 magic that was replaced.
        copyBytes (complete.path, 4, complete.records.back().end, out);
    }

    // The complete file's first record, then one broken record.
    void writeBrokenSecondRecord (const WrittenModelFile& complete, BrokenModelFile variant,
                                  const std::filesystem::path& path)
    {
        {
            // The inner block closes this stream before the next one opens the same path to
            // append. Bytes still buffered here would otherwise land after the broken record, or
            // be missing when it is written.
            std::ofstream out (path, std::ios::binary);
            copyBytes (complete.path, 0, complete.records.front().end, out);
        }

        ModelFileStream stream (path);
        const std::string bias = "encoder.0.conv.bias";

        switch (variant)
        {
            case BrokenModelFile::fiveDims:
                // The product of the five dimensions is still 48 and 48 values follow, so only the
                // number of dimensions is out of line. 0x3c00 is 1.0 as a half.
                stream.header (5, static_cast<int32_t> (bias.size()), { 48, 1, 1, 1, 1 }, bias);
                stream.halves (std::vector<uint16_t> (48, 0x3c00));
                break;
            case BrokenModelFile::negativeDim:
                stream.header ({ -48 }, bias);
                break;
            case BrokenModelFile::negativeNameLength:
                // The header gives a name length of -1, and no name or values follow.
                stream.header (1, -1, { 48 }, "");
                break;
            default:
                // Dimension and data agree with each other at 47, so the record is whole in itself
                // and differs only in its shape from the 48 used above.
                stream.header ({ 47 }, bias);
                stream.halves (std::vector<uint16_t> (47, 0x3c00));
                break;
        }
    }

    // Returns where the record's name begins: two int32 fields take 8 bytes and each dimension 4
    // more, so a record with one dimension has its name at offset + 12.
    int64_t headerEnd (const WrittenModelFile& complete, const WrittenRecord& record)
    {
        std::ifstream in (complete.path, std::ios::binary);
        in.seekg (record.offset);
        int32_t nDims = 0;
        in.read (reinterpret_cast<char*> (&nDims), sizeof (nDims));
        return record.offset + 8 + 4 * nDims;
    }
} // namespace

ModelFileStream::ModelFileStream (const std::filesystem::path& path, int32_t magic)
    : out (path, std::ios::binary | std::ios::trunc)
{
    put (out, magic);
}

// Appends to an existing file and writes no magic, unlike the other constructor, which empties the
// file first.
ModelFileStream::ModelFileStream (const std::filesystem::path& path) : out (path, std::ios::binary | std::ios::app) {}

// Writes the counts as given, without comparing them to dims or name, so that a caller can make
// headers that contradict themselves. The overload below derives both counts.
void ModelFileStream::header (int32_t nDims, int32_t nameLength, const std::vector<int32_t>& dims,
                              const std::string& name)
{
    put (out, nDims);
    put (out, nameLength);

    for (auto dim : dims)
        put (out, dim);

    out.write (name.data(), static_cast<std::streamsize> (name.size()));
}

void ModelFileStream::header (const std::vector<int32_t>& dims, const std::string& name)
{
    header (static_cast<int32_t> (dims.size()), static_cast<int32_t> (name.size()), dims, name);
}

void ModelFileStream::halves (const std::vector<uint16_t>& values)
{
    // Little-endian on every machine this program builds for; one write for
    // the whole record, which can be millions of values.
    out.write (reinterpret_cast<const char*> (values.data()), static_cast<std::streamsize> (values.size() * sizeof (uint16_t)));
}

int64_t ModelFileStream::position()
{
    // Flushed first, so that the bytes up to the returned position have been handed to the file.
    out.flush();
    return static_cast<int64_t> (out.tellp());
}

WrittenModelFile writeRandomModelFile (const std::filesystem::path& path, unsigned seed, bool fourSources)
{
    WrittenModelFile written;
    written.path = path;

    ModelFileStream stream (path, fourSources ? demucscpp::model_magic_4s : demucscpp::model_magic_6s);
    SeededBits generator (seed);
    std::vector<uint16_t> values;

    for (const auto& entry : tableFor (fourSources))
    {
        int64_t scaled = 0;
        values.resize (static_cast<size_t> (entry.count));

        fillHalves (generator, values, scaled);

        // Taken before the header, so a record's range covers header and values, and each record
        // starts where the previous one ended; the first starts at 4, after the magic.
        const int64_t offset = stream.position();
        stream.header (entry.dims, entry.name);
        stream.halves (values);

        written.records.push_back ({ entry.name, offset, stream.position() });
        written.scaledSums[entry.name] = scaled;
        written.values += entry.count;
    }

    return written;
}

void writeBrokenModelFile (const WrittenModelFile& complete, BrokenModelFile variant, const std::filesystem::path& path)
{
    // Most variants break the second record, so the complete file needs at least two; at throws
    // otherwise.
    const auto& second = complete.records.at (1);

    switch (variant)
    {
        case BrokenModelFile::cutInsideHeader:
            // Five bytes in, the dimension count is whole but only one byte of the name length is
            // left.
            return writeCut (complete, second.offset + 5, path);
        case BrokenModelFile::cutInsideName:
            // Keeps the first three bytes of the name.
            return writeCut (complete, headerEnd (complete, second) + 3, path);
        case BrokenModelFile::cutInsideData:
            // Values take two bytes each, so this leaves half of the record's last value.
            return writeCut (complete, second.end - 1, path);
        case BrokenModelFile::cutBeforeLastByte:
            return writeCut (complete, complete.records.back().end - 1, path);
        case BrokenModelFile::recordDropped:
            // Throws when complete has no record of this name.
            return writeWithout (complete, recordNamed (complete, "crosstransformer.layers_t.3.norm3.bias"), path);
        case BrokenModelFile::sixSourceMagicOnFourSourceBody:
            // The body is copied as it is, so complete must have been written with fourSources set
            // for the magic to contradict it.
            return writeWithMagic (complete, demucscpp::model_magic_6s, path);
        default:
            return writeBrokenSecondRecord (complete, variant, path);
    }
}

} // namespace torvex::test
