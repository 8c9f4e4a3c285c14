#pragma once

#include "separation/network/model.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

/** The separation weight file: a little-endian int32 magic ("4cmd" for the
    4-source network, "6cmd" for the 6-source one), then records back to back
    until the end of the file. A record is n_dims, name_length, n_dims dims
    (outermost first), the name bytes and the half-precision values in
    row-major order (last dim fastest). Dims the record leaves out count as 1.

    Everything here runs on the caller's thread before any inference thread
    starts, and writes only into the container it is given. */
namespace demucscpp
{

/** The magic of a 4-source file. */
constexpr int32_t model_magic_4s = 0x646d6334;
/** The magic of a 6-source file. */
constexpr int32_t model_magic_6s = 0x646d6336;

/** The dims of a target, outermost first, missing ones 1; and its rank. */
struct target_shape
{
    int rank = 0;
    int64_t dims[4] { 1, 1, 1, 1 };
};

/** The shape of the tensor a target points at. */
target_shape shape_of (const tensor_target& target);

/** Formats like printf into a 1024-byte buffer (longer texts are cut to 1023
    characters) and writes the text, with no newline added (see
    write_console_text), to standard error when the stream is stderr and to
    standard output otherwise. */
void demucs_log (FILE* stream, const char* format, ...) __attribute__ ((format (printf, 2, 3)));

/** Writes text, as it is, to standard error or standard output and
    flushes. */
using console_text_writer = void (*) (bool to_error, const std::string& text);

/** Where the separation's console output goes, from whichever worker thread
    writes it. Null (the default) writes to std::cerr or std::cout under a
    lock of this library's own; the program installs its console's writer,
    so that the output of every thread shares one lock with its other
    output. */
void set_console_text_writer (console_text_writer writer);

/** Text through the installed writer, in one piece; any thread. */
void write_console_text (bool to_error, const std::string& text);

/** The exact IEEE 754 widening of a half-precision value. */
float half_to_float (uint16_t half) noexcept;

/** The five readers. Each takes the file positioned at a record's data, the
    record's name, its four dims (missing ones 1) and its element count. When
    the dims equal the target's (the record may omit trailing dims of 1) it
    reads the values, widens them into the target (logical indices kept, row
    major to column major) and returns the bytes consumed, 2 * nelements.
    Otherwise it writes the two wrong-size lines to standard error and returns
    0 without reading. It also returns 0 when the file ends inside the data,
    leaving the target partly written; the caller then rejects the file. */
size_t load_single_tensor1d (FILE* f, const std::string& name, tensor1& target, const int32_t (&dims)[4], int32_t nelements);
/** See load_single_tensor1d. */
size_t load_single_tensor3d (FILE* f, const std::string& name, tensor3& target, const int32_t (&dims)[4], int32_t nelements);
/** See load_single_tensor1d. */
size_t load_single_tensor4d (FILE* f, const std::string& name, tensor4& target, const int32_t (&dims)[4], int32_t nelements);
/** See load_single_tensor1d; its first line says "vector". */
size_t load_single_vector (FILE* f, const std::string& name, Eigen::VectorXf& target, const int32_t (&dims)[4], int32_t nelements);
/** See load_single_tensor1d; record element (a, b) goes to (row a, column b). */
size_t load_single_matrix (FILE* f, const std::string& name, Eigen::MatrixXf& target, const int32_t (&dims)[4], int32_t nelements);

/** Loads the model file at path into the container: sets is_4s from the
    magic, gives the four last-decoder tensors the shapes of that variant,
    creates the matching transformer and fills every tensor from its record.
    Progress lines go to standard output, failures to standard error as one
    "load_demucs_model: ..." line (after a reader's two wrong-size lines when
    a record's shape does not fit). Returns true only when the file ends
    exactly at a record boundary and every tensor of the container received a
    record, so a loaded container holds no uninitialised weight; on false the
    container is partly filled and the caller discards it. Throws only
    std::bad_alloc. */
bool load_demucs_model (const std::string& path, demucs_model& model);

} // namespace demucscpp
