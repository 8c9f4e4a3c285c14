#pragma once

#include "separation/inference.h"
#include "separation/model_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/** The chunked multi-threaded runner: loads the model, cuts the signal into
    overlapping chunks, separates every chunk on a thread of its own and
    cross-fades the chunk results into one result as long as the input.

    Threads: `separate` runs on the caller's thread, which alone calls the
    caller's progress callback, polls the chunk threads every 100 ms and
    adds in the samples that neighbouring chunks share once both have
    finished. Chunk threads read the shared model and the caller's input, and
    write their own state and the output samples only their chunk covers.
    Nothing is kept between calls. */
namespace torvex::demucs
{

/** The caller's progress: a fraction 0 .. 1 and a message; false cancels. */
using ProgressFunction = std::function<bool (float fraction, const std::string& message)>;

/** Loads a model file into a fresh container; false when it cannot. */
using ModelLoader = std::function<bool (const std::string& path, demucscpp::demucs_model& model)>;

/** Starts a thread running the body; throws when no thread can be started. */
using ThreadStarter = std::function<std::thread (std::function<void ()> body)>;

/** Samples each chunk carries on either side: the length of its fade. */
constexpr int64_t chunkFade = 66150;

/** Memory the loaded model holds. */
constexpr int64_t modelBytes = int64_t (160) << 20;

/** Peak memory of one forward pass with its segment buffers and STFT
    workspace, as measured on one thread (153 MiB, most of it the skips the
    decoders still need), rounded up; every chunk thread holds it. */
constexpr int64_t segmentPassBytes = int64_t (160) << 20;

/** What each chunk thread keeps of its result: its contributions to the
    chunkFade samples it shares with each neighbour, eight floats a sample. */
constexpr int64_t chunkEdgeBytes = 2 * chunkFade * 8 * (int64_t) sizeof (float);

/** Bytes the system can still give this process: MemAvailable, or the
    cgroup's remaining allowance when that is lower; -1 when neither can be
    read. */
int64_t availableMemoryBytes();

/** What a separation calls out to; tests replace any of them. */
struct SeparationHooks
{
    ModelLoader loadModel = demucscpp::load_demucs_model;
    demucscpp::driver_hooks driver;
    ThreadStarter startThread = [] (std::function<void ()> body) { return std::thread (std::move (body)); };
    std::function<int64_t ()> availableMemory = availableMemoryBytes;
    int64_t passBytes = segmentPassBytes;
};

/** Separates a stereo signal at 44100 Hz into the network's four sources.
    On success `out` holds eight vectors of numSamples samples, vector
    2s + ch holding source s, channel ch, and the result is true. A failure
    returns false with one lowercase sentence in `error`; a cancellation
    (progress returned false) returns false with `error` untouched. `out` is
    empty whenever the result is false. `left` and `right` are read in place
    and must stay valid until the call returns. */
bool separate (const std::string& modelPath, const float* left, const float* right, size_t numSamples, int threads,
               const ProgressFunction& progress, std::vector<std::vector<float>>& out, std::string& error);

/** separate with its calls out replaced. */
bool separate (const std::string& modelPath, const float* left, const float* right, size_t numSamples, int threads,
               const ProgressFunction& progress, std::vector<std::vector<float>>& out, std::string& error,
               const SeparationHooks& hooks);

/** How a signal of `len` samples is cut: chunk c covers the window of
    windowLength samples from start (c), each chunk running on its own
    thread. */
struct ChunkPlan
{
    int numChunks = 1;
    int64_t chunkLength = 0;
    int64_t windowLength = 0;

    int64_t start (int c) const { return c * chunkLength - chunkFade / 2; }
};

/** At most `threads` chunks of at least chunkFade samples each; one chunk
    below 2 * chunkFade samples or when threads <= 0. */
ChunkPlan planChunks (int64_t len, int threads);

/** The largest chunk count up to plan.numChunks whose chunk threads, the
    model and the output of `len` samples fit in `available` bytes, each chunk
    thread holding passBytes, the driver's working memory and its edges; at
    least 1, and plan.numChunks when `available` is negative (unknown). */
int capChunksByMemory (const ChunkPlan& plan, int64_t len, int64_t available, int64_t passBytes);

/** The cross-fade weight of sample l of chunk c's result of `length`
    samples: rising (l + 1) / chunkFade over the first chunkFade samples of
    every chunk but the first, falling (length - l) / chunkFade over the last
    chunkFade samples of every chunk but the last, 1 elsewhere. */
float chunkWeight (const ChunkPlan& plan, int c, int64_t l, int64_t length);

/** The chunk phase of a separation: runs every chunk of the signal on its
    own thread, each streaming its cross-faded share of the sources into
    `out` (resized to 2 * sources vectors of the signal's length) as its
    segments finish. Reports through
    `progress` from progressStart towards 1 every 100 ms from the calling
    thread. The chunk count is capped by availableBytes, the memory measured
    before the model was loaded (negative when unknown). */
bool runThreaded (const demucscpp::demucs_model& model, const demucscpp::stereo_window& audio, int threads,
                  const ProgressFunction& progress, float progressStart, int64_t availableBytes,
                  std::vector<std::vector<float>>& out, std::string& error, const SeparationHooks& hooks);

} // namespace torvex::demucs
