#include "separation/runner.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace torvex::demucs
{

namespace
{

using demucscpp::source_count;

const char* const noAudioText = "no audio to separate";
const char* const loadFailedText = "could not load the separation model from ";
const char* const unsupportedText = "unsupported model: only the 4-source htdemucs model is supported";
const char* const threadStartText = "could not start the separation threads";
const char* const memoryText = "not enough memory to separate this clip; try fewer threads";
const char* const failedText = "separation failed";
const char* const separatingText = "Separating stems";

constexpr auto pollInterval = std::chrono::milliseconds (100);

/** Thrown by a chunk's progress report once the stop flag is set; the driver
    lets it pass, which abandons the chunk. */
class Cancelled
{
};

/** One chunk's state as its thread publishes it to the poller. Held through
    its own allocation so that its address stays put while threads run. */
struct ChunkState
{
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> done { false };
};

/** Values per signal sample: every source's two channels. */
constexpr int sampleValues = 2 * source_count;

/** A chunk's contributions to the samples it shares with a neighbour: the
    chunkFade samples at the start of its window (`head`, every chunk but the
    first) and at its end (`tail`, every chunk but the last), sampleValues
    per sample, source fastest. Written by the chunk's thread, read by the
    polling thread after joining it. */
struct ChunkEdges
{
    std::vector<float> head, tail;
};

/** What one runThreaded call shares with its chunk threads.

    No two threads ever write the same output element: chunk c's thread adds
    straight into `output` only at the samples no other chunk covers, and
    keeps its contributions to the samples it shares with a neighbour in its
    own edges; the polling thread alone adds those in, after joining the
    chunk. A chunk thread otherwise writes only its own edges and state; the
    first error is written under the lock. */
struct ChunkRun
{
    const demucscpp::demucs_model& model;
    const demucscpp::stereo_window& audio;
    const ChunkPlan plan;
    const demucscpp::driver_hooks& driver;

    std::vector<float*> output;
    std::vector<std::unique_ptr<ChunkState>> states;
    std::vector<ChunkEdges> edges;
    std::atomic<bool> stop { false };
    std::mutex errorLock;
    std::string firstError;
};

/** Denormal products are far slower than normal ones and change nothing
    audible, so chunk threads treat them as zero. */
void flushDenormalsToZero()
{
#if defined(__x86_64__) || defined(__i386__)
    constexpr unsigned flushToZero = 0x8000;
    constexpr unsigned denormalsAreZero = 0x0040;
    _mm_setcsr (_mm_getcsr() | flushToZero | denormalsAreZero);
#elif defined(__aarch64__)
    uint64_t control = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(control));
    control |= uint64_t (1) << 24; // FZ
    asm volatile ("msr fpcr, %0" : : "r"(control));
#endif
}

/** glibc raises its mmap threshold to the size of each mapped block freed,
    after which blocks of that size stay in the heap when freed, and the
    chunks' buffers would linger after a separation. Pinned at 16 MiB, the
    output and the largest layer tensors (the 31.5 MiB skips and decoder
    inputs, the 16 MiB ones) are mapped and go back to the system when
    freed, while smaller blocks are reused from each chunk thread's heap. The
    trim threshold, frozen by the pin, is set to the same 16 MiB so that a
    thread's heap gives back what it no longer uses instead of keeping every
    high-water mark: with 128 MiB a 4-minute song on 4 threads peaked about
    270 MiB higher, and lower thresholds make the pass fault its temporaries
    in afresh on every layer, which costs more time than it saves memory.
    separate() trims once more at its end. */
void pinMallocThresholds()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        mallopt (M_MMAP_THRESHOLD, 16 << 20);
        mallopt (M_TRIM_THRESHOLD, 16 << 20);
    });
}

void reportChunkProgress (ChunkState& state, const std::atomic<bool>& stop, float fraction, const std::string&)
{
    if (stop.load())
        throw Cancelled();

    state.progress.store (fraction);
}

void failChunk (ChunkRun& run, const std::string& text)
{
    const std::lock_guard<std::mutex> lock (run.errorLock);

    if (run.firstError.empty())
        run.firstError = text;

    run.stop.store (true);
}

demucscpp::stereo_window chunkWindow (const ChunkRun& run, int c)
{
    demucscpp::stereo_window window = run.audio;
    window.start = run.audio.start + run.plan.start (c);
    window.length = run.plan.windowLength;
    return window;
}

/** The summed cross-fade weights at signal sample g, in chunk order. Two
    chunks overlap at most, c - 1 and c for the c whose start is the last at
    or before g. */
float coverWeight (const ChunkPlan& plan, int64_t g)
{
    const int64_t last = std::min<int64_t> (plan.numChunks - 1, (g + chunkFade / 2) / plan.chunkLength);
    float total = 0.0f;

    for (int64_t c = std::max<int64_t> (0, last - 1); c <= last; ++c)
    {
        const int64_t l = g - plan.start ((int) c);

        if (l >= 0 && l < plan.windowLength)
            total += chunkWeight (plan, (int) c, l, plan.windowLength);
    }

    return total;
}

/** The output vector of value k of a sample's eight: source k % 4, channel
    k / 4. */
int outputIndex (int k)
{
    return 2 * (k % source_count) + k / source_count;
}

void addValues (float* target, float share, const float* values)
{
    for (int k = 0; k < sampleValues; ++k)
        target[k] += share * values[k];
}

void allocateEdges (ChunkRun& run, int c)
{
    const auto size = [] (bool shared) { return shared ? (size_t) (chunkFade * sampleValues) : size_t (0); };
    ChunkEdges& edges = run.edges[(size_t) c];
    edges.head.assign (size (c > 0), 0.0f);
    edges.tail.assign (size (c < run.plan.numChunks - 1), 0.0f);
}

/** Adds an edge whose first sample is signal sample `first` into the
    output. Runs on the polling thread. */
void addEdge (ChunkRun& run, const std::vector<float>& edge, int64_t first)
{
    const auto samples = (int64_t) edge.size() / sampleValues;

    for (int64_t i = std::max<int64_t> (0, -first); i < samples && first + i < run.audio.length; ++i)
        for (int k = 0; k < sampleValues; ++k)
            run.output[(size_t) outputIndex (k)][first + i] += edge[(size_t) (sampleValues * i + k)];
}

void addEdges (ChunkRun& run, int c)
{
    const ChunkEdges& edges = run.edges[(size_t) c];
    const int64_t start = run.plan.start (c);
    addEdge (run, edges.head, start);
    addEdge (run, edges.tail, start + run.plan.windowLength - chunkFade);
}

/** Adds one segment's block of chunk c, scaled by the chunk's share of the
    cross-fade, to the output at the samples only chunk c covers and to its
    edges at the samples it shares; window samples outside the signal are
    skipped. Runs on chunk c's thread. */
void addChunkBlock (ChunkRun& run, int c, const demucscpp::segment_block& block)
{
    const ChunkPlan& plan = run.plan;
    ChunkEdges& edges = run.edges[(size_t) c];
    const int64_t start = plan.start (c);
    const int64_t tailStart = plan.windowLength - chunkFade;
    const int64_t first = std::max<int64_t> (0, -start - block.position);
    const int64_t last = std::min<int64_t> (block.count, run.audio.length - start - block.position);
    float values[sampleValues];

    for (int64_t i = first; i < last; ++i)
    {
        const int64_t l = block.position + i;
        const int64_t g = start + l;
        const float share = chunkWeight (plan, c, l, plan.windowLength) / coverWeight (plan, g);
        block.contributions (i, values);

        if (c > 0 && l < chunkFade)
            addValues (edges.head.data() + sampleValues * l, share, values);
        else if (c < plan.numChunks - 1 && l >= tailStart)
            addValues (edges.tail.data() + sampleValues * (l - tailStart), share, values);
        else
            for (int k = 0; k < sampleValues; ++k)
                run.output[(size_t) outputIndex (k)][g] += share * values[k];
    }
}

/** The body of chunk c's thread. */
void runChunk (ChunkRun& run, int c)
{
    flushDenormalsToZero();
    ChunkState& state = *run.states[(size_t) c];
    const demucscpp::progress_callback report = [&state, &run] (float fraction, const std::string& message)
    { reportChunkProgress (state, run.stop, fraction, message); };
    const demucscpp::segment_sink sink = [&run, c] (const demucscpp::segment_block& block)
    { addChunkBlock (run, c, block); };

    try
    {
        allocateEdges (run, c);
        demucscpp::stream_model_shift (run.model, chunkWindow (run, c), report, sink, run.driver);
        state.progress.store (1.0f);
    }
    catch (const Cancelled&)
    {
    }
    catch (const std::bad_alloc&)
    {
        failChunk (run, memoryText);
    }
    catch (const std::exception& e)
    {
        failChunk (run, e.what());
    }
    catch (...)
    {
        failChunk (run, failedText);
    }

    state.done.store (true);
}

/** Joins every chunk thread still running when the chunk phase ends,
    stopping them first, also when an exception leaves it. */
struct WorkerJoiner
{
    ChunkRun& run;
    std::vector<std::thread>& workers;

    ~WorkerJoiner()
    {
        for (auto& worker : workers)
        {
            if (worker.joinable())
            {
                run.stop.store (true);
                worker.join();
            }
        }
    }
};

bool startWorkers (ChunkRun& run, const ThreadStarter& startThread, std::vector<std::thread>& workers)
{
    workers.reserve ((size_t) run.plan.numChunks);

    try
    {
        for (int c = 0; c < run.plan.numChunks; ++c)
            workers.push_back (startThread ([&run, c] { runChunk (run, c); }));
    }
    catch (...)
    {
        run.stop.store (true);
        return false;
    }

    return true;
}

/** Joins the finished chunks, adds their edges into the output unless the
    run stopped, and frees them. True when every chunk is joined. */
bool mergeFinished (ChunkRun& run, std::vector<std::thread>& workers)
{
    bool all = true;

    for (int c = 0; c < run.plan.numChunks; ++c)
    {
        std::thread& worker = workers[(size_t) c];

        if (! worker.joinable())
            continue;

        if (! run.states[(size_t) c]->done.load())
        {
            all = false;
            continue;
        }

        worker.join();

        if (! run.stop.load())
            addEdges (run, c);

        run.edges[(size_t) c] = ChunkEdges();
    }

    return all;
}

float meanProgress (const ChunkRun& run)
{
    float sum = 0.0f;

    for (const auto& state : run.states)
        sum += state->progress.load();

    return sum / (float) run.plan.numChunks;
}

void pollUntilMerged (ChunkRun& run, std::vector<std::thread>& workers, const ProgressFunction& progress,
                      float progressStart)
{
    while (! mergeFinished (run, workers))
    {
        std::this_thread::sleep_for (pollInterval);
        const float mean = meanProgress (run);

        if (! progress || run.stop.load())
            continue;

        if (! progress (mean * (1.0f - progressStart) + progressStart, separatingText))
            run.stop.store (true);
    }
}

ChunkPlan cappedPlan (int64_t len, int threads, int64_t availableBytes, int64_t passBytes)
{
    const ChunkPlan plan = planChunks (len, threads);
    const int allowed = capChunksByMemory (plan, len, availableBytes, passBytes);

    if (allowed >= plan.numChunks)
        return plan;

    std::clog << "separation: available memory (" << (availableBytes >> 20) << " MiB) allows " << allowed << " of "
              << plan.numChunks << " chunk threads" << std::endl;
    return planChunks (len, allowed);
}

bool loadModel (const SeparationHooks& hooks, const std::string& path, demucscpp::demucs_model& model)
{
    try
    {
        return hooks.loadModel && hooks.loadModel (path, model);
    }
    catch (...)
    {
        return false;
    }
}

int64_t readFirstNumber (const std::string& path, const std::string& key)
{
    std::ifstream file (path);
    std::string line;

    while (std::getline (file, line))
    {
        if (line.compare (0, key.size(), key) != 0)
            continue;

        std::istringstream fields (line.substr (key.size()));
        int64_t value = -1;
        fields >> value;
        return fields ? value : -1;
    }

    return -1;
}

/** The memory the process's cgroup may still take: its limit less its
    usage, or -1 when it has no limit or none can be read. */
int64_t cgroupAllowance()
{
    std::ifstream membership ("/proc/self/cgroup");
    std::string line, folder = "/sys/fs/cgroup";

    while (std::getline (membership, line))
        if (line.rfind ("0::", 0) == 0)
            folder += line.substr (3);

    for (const std::string& dir : { folder, std::string ("/sys/fs/cgroup") })
    {
        const int64_t limit = readFirstNumber (dir + "/memory.max", "");
        const int64_t usage = readFirstNumber (dir + "/memory.current", "");

        if (limit > 0 && usage >= 0)
            return std::max<int64_t> (0, limit - usage);
    }

    return -1;
}

} // namespace

int64_t availableMemoryBytes()
{
    const int64_t kib = readFirstNumber ("/proc/meminfo", "MemAvailable:");
    const int64_t system = kib < 0 ? -1 : kib * 1024;
    const int64_t cgroup = cgroupAllowance();

    if (system < 0)
        return cgroup;

    return cgroup < 0 ? system : std::min (system, cgroup);
}

ChunkPlan planChunks (int64_t len, int threads)
{
    ChunkPlan plan;

    if (threads > 0)
    {
        const int64_t maxChunks = len < 2 * chunkFade ? 1 : len / chunkFade;
        plan.numChunks = (int) std::min<int64_t> (threads, maxChunks);
    }

    plan.chunkLength = (len + plan.numChunks - 1) / plan.numChunks;
    plan.windowLength = plan.chunkLength + chunkFade;
    return plan;
}

int capChunksByMemory (const ChunkPlan& plan, int64_t len, int64_t available, int64_t passBytes)
{
    if (available < 0)
        return plan.numChunks;

    const int64_t outputBytes = 2 * source_count * len * (int64_t) sizeof (float);
    const int64_t budget = available - modelBytes - outputBytes;

    const int64_t perThread = passBytes + demucscpp::driver_bytes() + chunkEdgeBytes;
    return (int) std::clamp<int64_t> (budget / perThread, 1, plan.numChunks);
}

float chunkWeight (const ChunkPlan& plan, int c, int64_t l, int64_t length)
{
    if (c > 0 && l < chunkFade)
        return (float) (l + 1) / (float) chunkFade;

    if (l >= length - chunkFade && c < plan.numChunks - 1)
        return (float) (length - l) / (float) chunkFade;

    return 1.0f;
}


bool runThreaded (const demucscpp::demucs_model& model, const demucscpp::stereo_window& audio, int threads,
                  const ProgressFunction& progress, float progressStart, int64_t availableBytes,
                  std::vector<std::vector<float>>& out, std::string& error, const SeparationHooks& hooks)
{
    const int64_t len = audio.length;
    ChunkRun run { model, audio, cappedPlan (len, threads, availableBytes, hooks.passBytes), hooks.driver,
                   {}, {}, {}, {}, {}, {} };

    for (int c = 0; c < run.plan.numChunks; ++c)
        run.states.push_back (std::make_unique<ChunkState>());

    run.edges.resize ((size_t) run.plan.numChunks);
    out.assign (sampleValues, std::vector<float> ((size_t) len, 0.0f));

    for (auto& vector : out)
        run.output.push_back (vector.data());

    std::vector<std::thread> workers;
    bool started = false;

    {
        WorkerJoiner joiner { run, workers };
        started = startWorkers (run, hooks.startThread, workers);

        if (started)
            pollUntilMerged (run, workers, progress, progressStart);
    }

    if (! started || ! run.firstError.empty() || run.stop.load())
    {
        out.clear();

        if (! started)
            error = threadStartText;
        else if (! run.firstError.empty())
            error = run.firstError;

        return false;
    }

    return true;
}

bool separate (const std::string& modelPath, const float* left, const float* right, size_t numSamples, int threads,
               const ProgressFunction& progress, std::vector<std::vector<float>>& out, std::string& error)
{
    return separate (modelPath, left, right, numSamples, threads, progress, out, error, SeparationHooks {});
}

bool separate (const std::string& modelPath, const float* left, const float* right, size_t numSamples, int threads,
               const ProgressFunction& progress, std::vector<std::vector<float>>& out, std::string& error,
               const SeparationHooks& hooks)
{
    out.clear();

    if (left == nullptr || right == nullptr || numSamples == 0)
    {
        error = noAudioText;
        return false;
    }

    pinMallocThresholds();

    if (progress && ! progress (0.0f, "Loading model"))
        return false;

    try
    {
        // Measured before loading, since the model's own share is counted
        // apart.
        const int64_t available = hooks.availableMemory ? hooks.availableMemory() : -1;
        auto model = std::make_unique<demucscpp::demucs_model>();

        if (! loadModel (hooks, modelPath, *model))
        {
            error = loadFailedText + modelPath;
            return false;
        }

        if (! model->is_4s)
        {
            error = unsupportedText;
            return false;
        }

        if (progress && ! progress (0.03f, separatingText))
            return false;

        demucscpp::stereo_window audio;
        audio.channel[0] = left;
        audio.channel[1] = right;
        audio.signal_length = (int64_t) numSamples;
        audio.length = (int64_t) numSamples;

        const bool separated = runThreaded (*model, audio, threads, progress, 0.03f, available, out, error, hooks);
        model.reset();
        malloc_trim (0);

        if (! separated)
            return false;
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        error = memoryText;
        return false;
    }

    if (progress)
        progress (1.0f, "Done");

    return true;
}

} // namespace torvex::demucs
