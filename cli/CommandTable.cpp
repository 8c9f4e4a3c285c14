/*
 * Holds the program's verbs as one constant table and looks them up by name. Each row ties the
 * word typed on the command line to its help texts and to the function that runs it. The
 * dispatcher passes the first argument to findCommand and calls the handler of the row it gets
 * back, and it walks the same table to list the known verbs when a command is unknown. The table
 * is built on first use and does not change afterwards, so references and pointers into it can be
 * kept.
 */
#include "cli/CommandDispatcher.h"
#include "cli/VerbHandlers.h"

namespace torvex::cli
{

// Continuation lines of a usage text are indented by 26 spaces.
const std::vector<CommandEntry>& commandTable()
{
    // Rows are filled by position: name, usage, summary, help, handler. The first four are all
    // strings, so two swapped texts still compile and only show up in the output. A row without
    // its handler would leave a null pointer that callHandler calls unchecked. Row order is the
    // order of the verbs in the unknown-command message. A name is also what logCliCommand sends
    // as the "verb" parameter, so renaming a row changes the recorded events as well as the
    // command. Limits quoted in a help text are plain copies: the 0.25..4.0 of clip-speed must
    // follow the constants in ClipPropertyVerbs.cpp.
    static const std::vector<CommandEntry> table {
        { "info",
          "info <project.torvex> [--raw] [--json]",
          "Prints a summary of the project (tracks, clips, tempo).",
          "Prints a summary of the project. --raw dumps the full persistence JSON instead.",
          runInfo },
        { "create",
          "create <project.torvex> [--channels N] [--json]",
          "Creates a new empty project with one N-channel track.",
          "Creates a new empty project (default: one stereo track) and saves it as a .torvex package.",
          runCreate },
        { "import",
          "import <project.torvex> <audio...> [--position SECONDS] [--json]",
          "Imports audio files into the project and saves it.",
          "Imports one or more audio files at the given position (default 0) and saves the project.",
          runImport },
        { "export",
          "export <project.torvex> -o <out.wav|.flac|.aiff|.ogg|.mp3> [--sample-rate N]\n                          [--bit-depth N | --bitrate KBPS]\n                          [--channels N] [--multi-mono] [--start S] [--length S]\n                          [--region NAME [--track N]] [--json]",
          "Renders the project (or one region) offline to a WAV, FLAC, AIFF, Ogg Vorbis or MP3 file.",
          "Renders the project offline (no audio device needed). The output's extension picks the format: .wav (8/16/24/32 bit), .flac (lossless, 16/24 bit, up to 8 channels), .aiff (8/16/24 bit), .ogg (Ogg Vorbis, lossy: --bitrate 64-500 kbps, up to 8 channels) or .mp3 (lossy: --bitrate 96/128/160/192/256/320 kbps, mono or stereo, up to 48 kHz); lossy formats default to 192 kbps. --multi-mono writes one mono file per channel. --region bounces a single region instead - always dry, without any clip's gains or fades.",
          runExport },
        { "analyze",
          "analyze <project.torvex|audio-file> [--types sbic,beat_degara] [--json]",
          "Runs audio analysis and caches the results.",
          "Analyses the project's audio files (or one given file) and persists the results next to the project so auto-edit/assemble and the GUI can reuse them.",
          runAnalyze },
        { "auto-edit",
          "auto-edit <project.torvex> [--track N] [--clip N] [--measures M]\n                          [--segments N] [--duration S] [--no-crossfades] [--json]",
          "Segments a clip using cached analysis results.",
          "Applies the auto-edit (segmentation) to a clip. Requires analysis results - run `analyze` first.",
          runAutoEdit },
        { "assemble",
          "assemble <project.torvex> [--track N] [--duration S]\n                          [--mode random|sequential] [--seed N] [--no-crossfades] [--json]",
          "Assembles a new arrangement from the project's regions.",
          "Builds an arrangement of the given duration from the project's regions, sequentially or at random.",
          runAssemble },
        { "split",
          "split <project.torvex> --at P [--unit bars|beats|seconds|clocks] [--json]",
          "Splits clips at a timeline position (every track).",
          "Splits the clip under the given position on every track into two, like the GUI's Split command. Bars/beats are 1-based (bar 1 = timeline start, 4/4); seconds/clocks are absolute. Default unit: bars.",
          runSplit },
        { "create-region",
          "create-region <project.torvex> --name NAME --start A --end B\n                          [--unit bars|beats|seconds|clocks] [--json]",
          "Creates a named region from a timeline range.",
          "Creates a named region from the given range on every track whose clip fully contains it (the GUI's Create Region command). Bars/beats are 1-based (4/4). Default unit: bars.",
          runCreateRegion },
        { "set-region",
          "set-region <project.torvex> --region NAME [--rename NEW] [--track N]\n                          [--start A] [--end B | --length L] [--unit ...] [--json]",
          "Renames and/or retrims a region.",
          "Renames a region and/or edits its source-relative range (clamped to the source audio). Retrimming affects every clip that uses the region - clips have no length of their own.",
          runSetRegion },
        { "remove-clip",
          "remove-clip <project.torvex> (--at P | --region NAME) [--track N]\n                          [--unit ...] [--delete-region] [--json]",
          "Removes clip(s) from the timeline.",
          "Removes the clip at a position (one clip; ambiguity across tracks needs --track) or every placement of a named region. --delete-region also drops the region unless other clips use it.",
          runRemoveClip },
        { "move-clip",
          "move-clip <project.torvex> (--at P | --region NAME) [--to Q] [--to-track N|new]\n                          [--track N] [--unit ...] [--json]",
          "Moves one clip to a new timeline position and/or another track.",
          "Moves the addressed clip (the address must match exactly one) to the given position, onto the track with id N or a newly created one with --to-track new. Without --to the clip keeps its position; at least one of --to and --to-track is required.",
          runMoveClip },
        { "place-clip",
          "place-clip <project.torvex> --region NAME --at P [--track N] [--unit ...] [--json]",
          "Places an existing region on the timeline.",
          "Creates a new clip from a named region at the given position, on the track that owns the region (--track only disambiguates same-named regions).",
          runPlaceClip },
        { "cleanup-regions",
          "cleanup-regions <project.torvex> [--json]",
          "Deletes every region no clip uses.",
          "Deletes every region without a clip on the timeline (the GUI's Delete Unused Regions), plus resource groups left empty. The audio files stay in the package.",
          runCleanupRegions },
        { "clip-gain",
          "clip-gain <project.torvex> (--at P | --region NAME) --gain G [--db]\n                          [--channel C] [--track N] [--unit ...] [--json]",
          "Sets a clip's gain (all channels, or one).",
          "Sets the addressed clip's gain - linear by default, dB with --db - on every destination channel, or one channel with --channel. The address must match exactly one clip.",
          runClipGain },
        { "clip-fades",
          "clip-fades <project.torvex> (--at P | --region NAME) [--fade-in X] [--fade-out X]\n                          [--fade-in-start X] [--fade-out-end X]\n                          [--fade-in-curve C] [--fade-out-curve C]\n                          [--track N] [--unit ...] [--json]",
          "Sets a clip's fade lengths, offsets and curves.",
          "Sets the fade ramps (in the given unit; 0 clears) and curve exponents (0.1-4, 0.5 = equal power). Each value is a ramp edge measured inward from the clip edge: the fade-in runs from --fade-in-start to --fade-in after the clip start, the fade-out from --fade-out to --fade-out-end before the clip end, so a ramp lasts --fade-in minus --fade-in-start (or --fade-out minus --fade-out-end). A negative offset puts that edge outside the clip, playing source audio beyond it: --fade-out 0.25 --fade-out-end -0.25 --unit seconds is a 0.5 s ramp centred on the clip end. Values are clamped against each other within the clip.",
          runClipFades },
        { "clip-speed",
          "clip-speed <project.torvex> (--at P | --region NAME) [--track N]\n                          [--ratio R | --semitones N | --length L [--unit ...]]\n                          [--mode repitch|stretch] [--lock-tempo on|off] [--tempo BPM] [--json]",
          "Sets a clip's playback speed, stretch mode or tempo lock.",
          "The ratio plays the source faster or slower (2.0 = double speed, half as long); --semitones converts (ratio = 2^(n/12)); --length fits the clip to a timeline duration in the given unit. Ratios are limited to 0.25..4.0. --mode picks varispeed (repitch, pitch and length change together) or pitch-preserving stretch. --lock-tempo on ties the clip to the project tempo (speed = project tempo / clip tempo, following tempo changes), seeding the clip tempo from the beat analysis; --tempo sets the clip tempo in BPM and locks the clip.",
          runClipSpeed },
        { "remove-track",
          "remove-track <project.torvex> --track N [--json]",
          "Removes a whole track from the project.",
          "Removes the track with the given id, including its channels, clips and regions. Track ids are positions in the track list, so the ids of the tracks below shift up by one. The audio files stay in the package.",
          runRemoveTrack },
        { "remove-channel",
          "remove-channel <project.torvex> --track N --channel C [--json]",
          "Removes one channel from a track.",
          "Removes channel C (0-based) from track N, like deleting a channel strip in the GUI. Channel mappings and per-channel clip gains shift down; the audio files stay in the package.",
          runRemoveChannel },
        { "separate",
          "separate <project.torvex> [--track N] [--clip N] [--threads N] [--model PATH]\n                          [--no-mute-source] [--backend demucs|fake] [--json]",
          "Separates a clip into Drums/Bass/Other/Vocals tracks.",
          "Renders the clip, runs the Demucs (htdemucs) stem separator on it and adds one new track per stem, aligned with the source clip, and mutes the source track (keep it audible with --no-mute-source). Needs the model file ggml-model-htdemucs-4s-f16.bin in the Models folder, $XDG_CONFIG_HOME/Kestrolin/Models (by default ~/.config/Kestrolin/Models): put it there, or take it in with the app's Settings > Separation > Import File; a build made with KESTROLIN_MODEL_HUB_BASE and KESTROLIN_MODEL_HUB_REVISION (or KESTROLIN_MODEL_MIRROR_BASE), KESTROLIN_MODEL_SHA256 and KESTROLIN_MODEL_SIZE can download it there (Settings > Separation > Download); --model points at a copy elsewhere. Takes minutes for a full song; --threads defaults to the physical core count. --backend fake skips the model and copies the clip into the Vocals stem (for testing).",
          runSeparate },
    };

    // Handing out a reference is sound because the table is a function-local static: it outlives
    // the call and lasts until the program's static objects are destroyed. The language also
    // guarantees that it is initialised once even when two threads make the first call together.
    // Being const, it never reallocates, so the address of a row stays the same, and findCommand
    // depends on that.
    return table;
}

// Searches the rows from the top and returns a pointer into the shared table, which the caller
// must not delete. The comparison is exact and case-sensitive: "clip-gain" finds its row, while
// "Clip-Gain" and the shortened "clip" find none. Names are not checked for duplicates anywhere
// here, so if two rows shared a name the upper one would win and the lower one could never be run,
// though joinedVerbNames would list both. With twenty rows and one lookup for each command line, a
// linear search is enough.
const CommandEntry* findCommand (const juce::String& name)
{
    // The entry has to be taken by reference. With a copy, the address returned below would be
    // that of a loop variable that no longer exists once the function returns, and the dispatcher
    // would read the name and handler from dead memory. The reference makes it the address of the
    // row itself, which stays valid for as long as the table does.
    for (const auto& entry : commandTable())
        if (entry.name == name)
            return &entry;

    // Null is an ordinary answer, not an error, and callers must test for it before using the row.
    // runCommandLine turns it into kContinueToGui, because the first argument may be a file for
    // the window to open rather than a mistyped verb. An empty text ends here too, since no row
    // has an empty name.
    return nullptr;
}

} // namespace torvex::cli
