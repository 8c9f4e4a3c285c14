#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

/** Separation model files written at test time, into the test's own
    temporary folder: a complete file of seeded random half-precision values
    with one record for every tensor the loader knows, and broken variants of
    it. Nothing large is kept in the source tree. */
namespace torvex::test
{

/** Writes a model file record by record. The header fields go out exactly
    as given, so a test can also write records the loader must reject. */
class ModelFileStream
{
public:
    /** Creates the file and writes the magic. */
    ModelFileStream (const std::filesystem::path& path, int32_t magic);

    /** Opens a file that has its magic already, to append records. */
    explicit ModelFileStream (const std::filesystem::path& path);

    /** A record header: n_dims, name length, the dims and the name bytes. */
    void header (int32_t nDims, int32_t nameLength, const std::vector<int32_t>& dims, const std::string& name);

    /** A well-formed header for these dims and this name. */
    void header (const std::vector<int32_t>& dims, const std::string& name);

    /** Half-precision values, little-endian. */
    void halves (const std::vector<uint16_t>& values);

    /** Bytes written so far. */
    int64_t position();

private:
    std::ofstream out;
};

/** Where a record lies in a written file: [offset, end) in bytes. */
struct WrittenRecord
{
    std::string name;
    int64_t offset = 0;
    int64_t end = 0;
};

/** A complete file and what loading it must give: for each tensor the sum of
    its values scaled by 2^24 (an exact integer for these values, so the sum
    does not depend on the order in which it is taken). */
struct WrittenModelFile
{
    std::filesystem::path path;
    std::vector<WrittenRecord> records;
    std::map<std::string, int64_t> scaledSums;
    int64_t values = 0;
};

/** Writes one record for every tensor of the 4-source (533 records) or the
    6-source (525, no samplers) network, in the loader's table order, dims
    outermost first with trailing dims of 1 left out as model files do. The
    values are normal halves of magnitude 2^-10 to 2^-2 with random sign and
    mantissa, drawn by a generator seeded with seed. */
WrittenModelFile writeRandomModelFile (const std::filesystem::path& path, unsigned seed, bool fourSources);

/** The ways a model file can be broken. */
enum class BrokenModelFile
{
    cutInsideHeader,
    cutInsideName,
    cutInsideData,
    cutBeforeLastByte,
    recordDropped,
    fiveDims,
    negativeDim,
    negativeNameLength,
    shortBias,
    sixSourceMagicOnFourSourceBody
};

/** Writes the variant of a complete 4-source file at path. Cuts, the
    dropped record and the magic are copies of the complete file; the header
    and bias variants are a few records long, since the loader stops at the
    first record it rejects. */
void writeBrokenModelFile (const WrittenModelFile& complete, BrokenModelFile variant, const std::filesystem::path& path);

} // namespace torvex::test
