/*
 * Fills a model's tensors from a file of named half-precision records, and carries the program's
 * console text. Loading goes in a fixed order: the magic selects the variant, the tensors that
 * depend on it are sized, and only then are the model's tensors gathered by name and the records
 * read one after another. A record's name picks its target, whose present shape decides whether
 * the data is accepted, widened and stored. Failures are logged where they are found and travel up
 * as zero or false. Log lines and progress lines alike end in one replaceable writer, held in an
 * atomic pointer.
 */
#include "separation/model_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace demucscpp
{

namespace
{
    /** Longer names are no tensor of the container; the longest is 54 bytes. */
    constexpr int32_t max_name_length = 1024;

    // Closes the file on every return path of the loader. unique_ptr skips the deleter for a null
    // pointer, so a failed fopen needs no special case.
    struct file_closer
    {
        void operator() (FILE* f) const noexcept { std::fclose (f); }
    };

    using file_ptr = std::unique_ptr<FILE, file_closer>;

    /** Reads exactly n bytes; false on a short read (end of file or error). */
    bool read_exact (FILE* f, void* into, size_t n)
    {
        // The item size is 1, so fread returns bytes and a partial read compares unequal. Zero
        // bytes, as for an empty name, succeed without touching the file.
        return n == 0 || std::fread (into, 1, n, f) == n;
    }

    // Compares all four dims, whatever the rank. Dims a record leaves out are 1, so a record of
    // (48, 16, 8) fits a target of (48, 16, 8, 1).
    bool dims_fit (const int32_t (&dims)[4], const target_shape& shape)
    {
        for (int k = 0; k < 4; ++k)
            if (dims[k] != shape.dims[k])
                return false;

        return true;
    }

    // "[a, b, c]" of the first n dims, for the wrong-size lines.
    template <typename Int>
    std::string dims_text (const Int* dims, int n)
    {
        std::string text = "[";

        for (int k = 0; k < n; ++k)
            text += (k > 0 ? ", " : "") + std::to_string (dims[k]);

        return text + "]";
    }

    // Both shapes are cut to the target's rank, so a vector's line shows one number on each side.
    void report_wrong_size (const char* reader, const char* kind, const std::string& name,
                            const int32_t (&dims)[4], const target_shape& shape)
    {
        demucs_log (stderr, "%s: %s '%s' has wrong size in model file\n", reader, kind, name.c_str());
        demucs_log (stderr, "%s: model file shape: %s, demucs shape: %s\n", reader,
                    dims_text (dims, shape.rank).c_str(), dims_text (shape.dims, shape.rank).c_str());
    }

    /** Every half's widening, built once: the loader converts 42 million. */
    const float* widening_table()
    {
        // A function-local static is initialised once even when several threads arrive together,
        // and the returned pointer stays valid for the rest of the program. The table takes 256
        // KiB.
        static const std::vector<float> table = []
        {
            std::vector<float> values (65536);
            for (uint32_t h = 0; h < 65536; ++h)
                values[h] = half_to_float (static_cast<uint16_t> (h));
            return values;
        }();
        return table.data();
    }

    // Record element (a, b, c, d) sits at a * inner + ((b D2 + c) D3 + d)
    // with inner = D1 D2 D3; the column-major target keeps it at
    // a + D0 (b + D1 (c + D2 d)). A band of rows is read side by side so that
    // both the reads and the writes stay within a few cache lines.
    void widen_row_major (const uint16_t* from, float* to, const int64_t (&dims)[4])
    {
        // Example with dims (2, 3, 1, 1): inner is 3 and s1 is 2, so record element 4, which is a
        // = 1, b = 1, is read at 1 * 3 + 1 and written to 1 + 2 * 1 = 3.
        constexpr int64_t band = 16;
        const float* widen = widening_table();
        const int64_t s1 = dims[0], s2 = s1 * dims[1], s3 = s2 * dims[2];
        const int64_t inner = dims[1] * dims[2] * dims[3];

        for (int64_t a0 = 0; a0 < dims[0]; a0 += band)
        {
            // The last band may be short: 24 rows are done as 0..15 and 16..23.
            const int64_t a1 = std::min (a0 + band, dims[0]);
            // Counts along one record row and equals (b D2 + c) D3 + d only because d is the
            // innermost loop and b the outermost. Each band starts the row again.
            int64_t r = 0;

            for (int64_t b = 0; b < dims[1]; ++b)
                for (int64_t c = 0; c < dims[2]; ++c)
                    for (int64_t d = 0; d < dims[3]; ++d, ++r)
                    {
                        float* column = to + s1 * b + s2 * c + s3 * d;

                        for (int64_t a = a0; a < a1; ++a)
                            column[a] = widen[from[a * inner + r]];
                    }
        }
    }

    // Returns the bytes taken from the file, or 0 when the record is refused or cut short. The
    // target must already have its final size, since its shape is the measure for the record. On
    // failure its values are untouched, because the data lands in a separate buffer first.
    size_t read_record (const char* reader, const char* kind, FILE* f, const std::string& name, float* data,
                        const target_shape& shape, const int32_t (&dims)[4], int32_t nelements)
    {
        const int64_t count = shape.dims[0] * shape.dims[1] * shape.dims[2] * shape.dims[3];

        // Checked before the allocation and the read, so a header cannot ask for more than the
        // target holds.
        if (nelements != count || ! dims_fit (dims, shape))
        {
            report_wrong_size (reader, kind, name, dims, shape);
            return 0;
        }

        // Left uninitialised: the read fills every value or the record is
        // refused (a model's worth of zeros would cost a pass of its own).
        const std::unique_ptr<uint16_t[]> halves (new uint16_t[static_cast<size_t> (nelements)]);

        if (! read_exact (f, halves.get(), static_cast<size_t> (nelements) * sizeof (uint16_t)))
            return 0;

        widen_row_major (halves.get(), data, shape.dims);
        // Counts the two-byte halves in the file, not the four-byte floats they become.
        return 2 * static_cast<size_t> (nelements);
    }

    // Selects the loader by the pointer type the variant holds, at compile time. The last branch
    // takes whatever is left as a matrix, so a further tensor type needs a branch of its own above
    // it.
    size_t read_into (FILE* f, const std::string& name, const tensor_target& target, const int32_t (&dims)[4],
                      int32_t nelements)
    {
        return std::visit ([&] (auto* tensor) -> size_t
        {
            using type = std::remove_pointer_t<decltype (tensor)>;

            if constexpr (std::is_same_v<type, tensor1>)
                return load_single_tensor1d (f, name, *tensor, dims, nelements);
            else if constexpr (std::is_same_v<type, tensor3>)
                return load_single_tensor3d (f, name, *tensor, dims, nelements);
            else if constexpr (std::is_same_v<type, tensor4>)
                return load_single_tensor4d (f, name, *tensor, dims, nelements);
            else if constexpr (std::is_same_v<type, Eigen::VectorXf>)
                return load_single_vector (f, name, *tensor, dims, nelements);
            else
                return load_single_matrix (f, name, *tensor, dims, nelements);
        }, target);
    }

    void print_progress (const char* line)
    {
        write_console_text (false, std::string (line) + "\n");
    }

    // Null stands for the built-in writer. It is atomic because the writer may be exchanged while
    // other threads are printing.
    std::atomic<console_text_writer> installed_writer { nullptr };

    // One mutex serves both streams, so texts from different threads never mix within a line. The
    // flush makes progress visible at once.
    void write_under_own_lock (bool to_error, const std::string& text)
    {
        static std::mutex lock;
        const std::lock_guard<std::mutex> guard (lock);
        (to_error ? std::cerr : std::cout) << text << std::flush;
    }

    // Returns false so that a caller can log the reason and fail in a single return statement.
    bool invalid (const std::string& reason)
    {
        demucs_log (stderr, "%s: invalid model data (%s)\n", "load_demucs_model", reason.c_str());
        return false;
    }

    // The four last-decoder tensors are the only ones whose shapes depend on
    // the number of sources.
    void shape_last_decoders (demucs_model& model, bool fourSources)
    {
        // Both counts grow with the sources: 4 per source in the frequency branch (16 or 24) and 2
        // per source in the time branch (8 or 12).
        const int64_t freq = fourSources ? 16 : 24;
        const int64_t time = fourSources ? 8 : 12;
        model.decoder_conv_tr_weight[3].resize (48, freq, 8, 1);
        model.decoder_conv_tr_bias[3].resize (freq);
        model.tdecoder_conv_tr_weight[3].resize (48, time, 8);
        model.tdecoder_conv_tr_bias[3].resize (time);
    }

    /** One record as its header describes it. */
    struct record_header
    {
        // Ones are neutral both in the element product and in the shape comparison, so dims absent
        // from the header need no further handling.
        int32_t dims[4] { 1, 1, 1, 1 };
        int32_t nelements = 1;
        std::string name;
    };

    // The end of the file is kept apart from a rejection because it is the normal way out,
    // provided it falls exactly between two records.
    enum class header_result
    {
        read,
        end_of_file,
        rejected
    };

    header_result reject (const std::string& reason)
    {
        invalid (reason);
        return header_result::rejected;
    }

    // Reads the dim count and the name length, then the dims, then the name, and leaves the file
    // at the record's data. The integers are taken as they lie in memory, so the file must have
    // the machine's byte order.
    header_result read_header (FILE* f, record_header& record)
    {
        int32_t counts[2];
        // Read byte by byte to tell a clean end from a cut: 0 bytes at end of file is the end, 1
        // to 7 bytes is a truncated header.
        const size_t got = std::fread (counts, 1, sizeof (counts), f);

        if (got == 0 && std::feof (f))
            return header_result::end_of_file;

        if (got != sizeof (counts))
            return reject ("truncated record header");

        const int32_t nDims = counts[0], nameLength = counts[1];

        // The dims array has four places, so this must precede the read into it. A count of zero
        // or less reads no dims and describes a single element.
        if (nDims > 4)
            return reject ("a record has " + std::to_string (nDims) + " dims, at most 4");

        // Must come before the cast to size_t below, which would turn a negative length into an
        // enormous one.
        if (nameLength < 0 || nameLength > max_name_length)
            return reject ("name length " + std::to_string (nameLength));

        if (nDims > 0 && ! read_exact (f, record.dims, sizeof (int32_t) * static_cast<size_t> (nDims)))
            return reject ("truncated record header");

        int64_t count = 1;

        for (int k = 0; k < std::max (nDims, 0); ++k)
        {
            if (record.dims[k] < 0)
                return reject ("negative dim " + std::to_string (record.dims[k]));

            count *= record.dims[k];

            // Testing after each factor keeps the 64-bit product from overflowing, as both factors
            // are then below 2^31. 65536 x 32768 = 2147483648 is the first count refused.
            if (count > std::numeric_limits<int32_t>::max())
                return reject ("element count above the 32-bit range");
        }

        record.nelements = static_cast<int32_t> (count);
        record.name.assign (static_cast<size_t> (nameLength), '\0');

        if (! read_exact (f, record.name.data(), record.name.size()))
            return reject ("truncated name");

        return header_result::read;
    }

    /** The container's tensors by name, each with whether a record filled it. */
    struct placement
    {
        // Points into the model, so the model's tensors must stay where they are until the last
        // record is read.
        tensor_target target;
        bool placed = false;
    };

    // Walks the names in the model's own order, because the hash table has none to offer; the
    // tensor named in the message is thus the first one missing.
    bool every_tensor_placed (const std::vector<std::string>& order,
                              const std::unordered_map<std::string, placement>& table)
    {
        const std::string* first = nullptr;
        int missing = 0;

        // The counter moves only for unplaced tensors, and its old value 0 marks the first. With
        // three missing, the message names one and adds "and 2 more tensors".
        for (const auto& name : order)
            if (! table.at (name).placed && missing++ == 0)
                first = &name;

        if (missing == 0)
            return true;

        return invalid ("no record for " + *first
                        + (missing > 1 ? " and " + std::to_string (missing - 1) + " more tensors" : std::string()));
    }

    // Runs until the file ends between two records, then demands that every tensor was filled.
    // Records may come in any order, but an unknown name ends the load. A false return can leave
    // earlier records already stored in the model.
    bool read_records (FILE* f, demucs_model& model, unsigned& tensors, size_t& bytes)
    {
        std::unordered_map<std::string, placement> table;
        std::vector<std::string> order;
        model.for_each_named_tensor ([&] (const std::string& name, tensor_target target)
        {
            table.emplace (name, placement { target });
            order.push_back (name);
        });

        for (;;)
        {
            // Made anew for each record, so that dims from the previous header cannot linger in
            // the places this one leaves out.
            record_header record;
            const auto header = read_header (f, record);

            if (header == header_result::end_of_file)
                return every_tensor_placed (order, table);

            if (header == header_result::rejected)
                return false;

            const auto found = table.find (record.name);
            // An unknown name counts as 0 bytes and leads to the same failure as a refused shape.
            const size_t read = found == table.end() ? 0 : read_into (f, record.name, found->second.target,
                                                                      record.dims, record.nelements);

            // Zero has several causes; the end-of-file flag singles out data that stopped early,
            // so this test has to come before the general one.
            if (read == 0 && std::feof (f))
                return invalid ("truncated data of " + record.name);

            if (read == 0)
            {
                demucs_log (stderr, "%s: failed to load %s\n", "load_demucs_model", record.name.c_str());
                return false;
            }

            found->second.placed = true;
            ++tensors;
            bytes += read;
        }
    }

    int64_t now_in_microseconds()
    {
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds> (
            std::chrono::system_clock::now().time_since_epoch());
        return nanoseconds.count() / 1000;
    }
} // namespace

// Reads the shape the tensor has now. Dims past the rank keep the initial values of target_shape,
// and read_record multiplies all four, so it relies on those being 1.
target_shape shape_of (const tensor_target& target)
{
    return std::visit ([] (auto* tensor)
    {
        using type = std::remove_pointer_t<decltype (tensor)>;
        target_shape shape;

        if constexpr (std::is_same_v<type, Eigen::VectorXf>)
        {
            shape.rank = 1;
            shape.dims[0] = tensor->size();
        }
        else if constexpr (std::is_same_v<type, Eigen::MatrixXf>)
        {
            shape.rank = 2;
            shape.dims[0] = tensor->rows();
            shape.dims[1] = tensor->cols();
        }
        else
        {
            shape.rank = type::NumDimensions;

            for (int k = 0; k < shape.rank; ++k)
                shape.dims[k] = tensor->dimension (k);
        }

        return shape;
    }, target);
}

// Formats into a fixed buffer: text beyond 1023 characters is cut off. Only stderr selects the
// error side; any other stream goes to standard output.
void demucs_log (FILE* stream, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start (args, format);
    std::vsnprintf (buffer, sizeof (buffer), format, args);
    va_end (args);

    write_console_text (stream == stderr, buffer);
}

// Passing null brings the built-in writer back. The change applies to texts written from then on,
// not to a call already under way.
void set_console_text_writer (console_text_writer writer)
{
    installed_writer = writer;
}

void write_console_text (bool to_error, const std::string& text)
{
    // Loaded once, so the null test and the call see the same pointer even if another thread
    // replaces it in between. No lock is held here: an installed writer has to cope with calls
    // from several threads itself.
    const auto writer = installed_writer.load();
    (writer != nullptr ? writer : write_under_own_lock) (to_error, text);
}

float half_to_float (uint16_t half) noexcept
{
    // Moves the sign from bit 15 to bit 31, where single precision keeps it.
    const uint32_t sign = static_cast<uint32_t> (half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1fu;
    const uint32_t mantissa = half & 0x3ffu;

    if (exponent == 0)
    {
        // Zero or subnormal: mantissa * 2^-24, exact in single precision.
        const float magnitude = static_cast<float> (mantissa) * 0x1p-24f;
        // Negating instead of setting bits also carries the sign of zero: 0x8000 becomes -0.0.
        return sign != 0 ? -magnitude : magnitude;
    }

    // The exponent bias goes from 15 to 127, hence 112, and the mantissa from 10 to 23 bits, hence
    // 13. 0x3e00 has exponent 15 and mantissa 0x200, giving 0x3fc00000, which is 1.5. Exponent 31
    // maps to all ones, so infinities stay infinite and NaNs stay NaNs.
    const uint32_t bits = exponent == 31 ? sign | 0x7f800000u | (mantissa << 13)
                                         : sign | ((exponent + 112) << 23) | (mantissa << 13);
    float value;
    // Copying the bytes is the defined way to reinterpret them; reading through a cast pointer
    // would break the aliasing rules.
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

size_t load_single_tensor1d (FILE* f, const std::string& name, tensor1& target, const int32_t (&dims)[4], int32_t nelements)
{
    return read_record ("load_single_tensor1d", "tensor", f, name, target.data(), shape_of (&target), dims, nelements);
}

size_t load_single_tensor3d (FILE* f, const std::string& name, tensor3& target, const int32_t (&dims)[4], int32_t nelements)
{
    return read_record ("load_single_tensor3d", "tensor", f, name, target.data(), shape_of (&target), dims, nelements);
}

size_t load_single_tensor4d (FILE* f, const std::string& name, tensor4& target, const int32_t (&dims)[4], int32_t nelements)
{
    return read_record ("load_single_tensor4d", "tensor", f, name, target.data(), shape_of (&target), dims, nelements);
}

size_t load_single_vector (FILE* f, const std::string& name, Eigen::VectorXf& target, const int32_t (&dims)[4], int32_t nelements)
{
    return read_record ("load_single_vector", "vector", f, name, target.data(), shape_of (&target), dims, nelements);
}

// The column-major matrix matches the layout widen_row_major writes, with D2 and D3 equal to 1.
size_t load_single_matrix (FILE* f, const std::string& name, Eigen::MatrixXf& target, const int32_t (&dims)[4], int32_t nelements)
{
    return read_record ("load_single_matrix", "tensor", f, name, target.data(), shape_of (&target), dims, nelements);
}

// Returns false after logging the cause. Up to the magic check the model is unchanged; a later
// failure leaves it with a new variant, a new transformer and possibly only some of its weights.
bool load_demucs_model (const std::string& path, demucs_model& model)
{
    demucs_log (stderr, "%s: loading model\n", "load_demucs_model");
    const auto start = now_in_microseconds();

    print_progress ("Loading model_file... ");
    const file_ptr file (std::fopen (path.c_str(), "rb"));

    if (file == nullptr)
    {
        demucs_log (stderr, "%s: failed to open %s\n", "load_demucs_model", path.c_str());
        return false;
    }

    print_progress ("Checking the magic of model_file");
    int32_t magic = 0;

    if (! read_exact (file.get(), &magic, sizeof (magic)) || (magic != model_magic_4s && magic != model_magic_6s))
        return invalid ("bad magic");

    model.is_4s = magic == model_magic_4s;
    print_progress (model.is_4s ? "Model magic is Demucs 4-source" : "Model magic is Demucs 6-source");
    // Has to precede read_records, which compares each record with the sizes set here.
    shape_last_decoders (model, model.is_4s);

    // Frees a previous transformer before the next is allocated, so the two are never held
    // together. The replacement must also come before read_records collects its tensor pointers.
    model.crosstransformer.reset();
    if (model.is_4s)
        model.crosstransformer = std::make_unique<demucs_crosstransformer_4s>();
    else
        model.crosstransformer = std::make_unique<demucs_crosstransformer_6s>();

    print_progress ("Loading demucs model... ");
    print_progress ("Loading weights from model_file");

    unsigned tensors = 0;
    size_t bytes = 0;

    if (! read_records (file.get(), model, tensors, bytes))
        return false;

    const float seconds = static_cast<float> (now_in_microseconds() - start) / 1000000.0f;
    // The megabytes are those of the half-precision data read, about half of what the widened
    // weights occupy in memory.
    demucs_log (stdout, "Loaded model (%u tensors, %6.2f MB) in %f s\n", tensors,
                static_cast<double> (bytes) / 1024.0 / 1024.0, static_cast<double> (seconds));
    return true;
}

} // namespace demucscpp
