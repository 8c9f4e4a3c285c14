/*
 * Carries out three command-line edits of one clip: its gain, its fades, and its speed or tempo
 * lock. Each handler works in the same order: it takes its own options out of a copy of the
 * arguments, refuses unknown ones, checks what can be judged without a project, and only then
 * opens the project and finds the clip. The clip is changed in place, and the JSON result is read
 * back from it before EditingRun's finish gives the exit code. Helpers report a refusal through
 * the run and return false, after which the handler returns run.exitCode() without reaching
 * finish.
 */
#include "analysis/AnalysisCache.h"
#include "analysis/AnalysisProvider.h"
#include "analysis/AnalysisType.h"
#include "cli/EditingRun.h"
#include "cli/VerbHandlers.h"
#include "model/AudioRegion.h"
#include "model/AudioTrack.h"
#include "model/AudioTrackContainer.h"
#include "model/ClipGain.h"
#include "model/JsonRead.h"
#include "model/PlayListItem.h"

#include <cmath>
#include <cstdio>

namespace torvex::cli
{

namespace
{
    // Both ends are allowed. They bound the final ratio, so --semitones is limited through its
    // conversion: 24 gives 2^(24/12) = 4.0 and -24 gives 0.25, the two extremes. The help text of
    // clip-speed repeats these numbers and has to change with them.
    constexpr double minSpeedRatio = 0.25;
    constexpr double maxSpeedRatio = 4.0;
    constexpr double minClipTempo = 20.0;
    constexpr double maxClipTempo = 999.0;

    /** A number option that was given: strictly a finite number, refused as
        "<option> must be a number" otherwise. */
    bool readGivenNumber (EditingRun& run, const juce::String& name, const juce::String& text, double& value)
    {
        std::string error;
        // run.fail is reached only when parsing failed, and its false then becomes the result. The
        // caller has just to return run.exitCode(), as the error is already reported.
        return parseFiniteNumber (name, text, value, error) || run.fail (exitcode::usage, "usage", error);
    }

    /** The keys every clip property result starts with. */
    nlohmann::json clipResult (const ClipRef& clip)
    {
        return { { "region", regionNameOf (*clip.clip) }, { "track", clip.track->getIndex() } };
    }

    /** The length of the clip's region in clocks, before its speed applies:
        the length that fade values are measured against. */
    double regionLengthClocks (const PlayListItem& clip)
    {
        // Both ends are asked for in clocks so that the difference can be compared with durations
        // converted to clocks, as findSpeedRatio does for --length.
        const auto [start, end] = clip.getRegionRange (timeunit::clocks);
        return end - start;
    }

    // The format must consume exactly one double. Text longer than 63 characters is cut, still
    // terminated, which matters for "%.4f": a refused ratio such as 2^400 has more than 100
    // digits.
    std::string formatted (const char* format, double value)
    {
        char text[64];
        std::snprintf (text, sizeof (text), format, value);
        return text;
    }
}

//==============================================================================
namespace
{
    /** The gain the options ask for, linear; false when refused. */
    bool readGain (EditingRun& run, const juce::String& text, bool decibels, double& gain)
    {
        double value = 0.0;

        if (! readGivenNumber (run, "--gain", text, value))
            return false;

        // Only a linear gain can be refused for its sign. A negative decibel value is an ordinary
        // attenuation.
        if (! decibels && value < 0.0)
            return run.fail (exitcode::usage, "usage", "gain must not be negative");

        // Decibels are converted as amplitude: 20 gives 10.0, 0 gives 1.0 and -6 gives about
        // 0.501. A huge positive value becomes infinity, which the range check below refuses.
        gain = decibels ? std::pow (10.0, value / 20.0) : value;

        // The document keeps a clip gain within its gain range: a larger one
        // would be saved as another value than the run reports, and one
        // that overflows would be saved as null.
        return gain <= storedrange::maxGain || run.fail (exitcode::usage, "usage", "--gain is out of range");
    }
}

// Sets the same linear gain on every channel of the clip's track, or on the one that --channel
// names. The gain is fully checked before the project opens, while the channel's range has to wait
// until the track is known.
int runClipGain (const juce::ArgumentList& arguments, CliContext& context)
{
    // Taking options alters the list, so this works on a copy of the const input.
    auto args = arguments;
    EditingRun run (context, "clip-gain");

    const auto gainText = takeOption (args, "--gain", {});
    const auto decibels = args.removeOptionIfFound ("--db");
    const auto channelText = takeOption (args, "--channel", {});
    const auto unit = takeUnit (args);

    // This has to follow all the take calls above, because an option still in the list could
    // otherwise be refused although this verb knows it.
    if (! run.refuseUnknownOptions (args, true))
        return run.exitCode();

    if (gainText.isEmpty())
        return context.fail (exitcode::usage, "usage", "clip-gain requires --gain <value>");

    double gain = 0.0;

    if (! readGain (run, gainText, decibels, gain))
        return run.exitCode();

    int channel = -1;
    std::string error;

    // Only the syntax is checked here. Whether the option was given is decided by its text, not by
    // the -1, so an explicit --channel -1 reaches the range check below and is refused there.
    if (channelText.isNotEmpty() && ! parseInteger ("--channel", channelText, channel, error))
        return context.fail (exitcode::usage, "usage", error);

    ClipRef clip;

    if (! run.open (args) || ! run.findOneClip (args, unit, clip))
        return run.exitCode();

    const auto numChannels = clip.track->getNumChannels();
    auto& clipGain = clip.clip->clipGain;

    if (channelText.isNotEmpty())
    {
        // Channels count from 0, so a stereo track accepts 0 and 1 and refuses 2.
        if (channel < 0 || channel >= numChannels)
            return context.fail (exitcode::usage, "usage", "--channel must be 0.." + std::to_string (numChannels - 1));

        clipGain.setGain (channel, false, gain);
    }
    else
    {
        for (int i = 0; i < numChannels; ++i)
            clipGain.setGain (i, false, gain);
    }

    // Read back from the clip for every channel, so that after --channel the result also shows the
    // gains that were left alone.
    auto gains = nlohmann::json::array();

    for (int i = 0; i < numChannels; ++i)
        gains.push_back (clipGain.getGain (i));

    auto result = clipResult (clip);
    result["gains"] = std::move (gains);
    return run.finish ("clip gain set", std::move (result));
}

//==============================================================================
namespace
{
    /** The fade options in the order they are applied. */
    struct FadeOptions
    {
        juce::String fadeIn, fadeOut, fadeInStart, fadeOutEnd;
        juce::String fadeInCurve, fadeOutCurve;

        // A curve alone is enough: --fade-in-curve without any length is a valid run that leaves
        // the ramps as they are.
        bool anyGiven() const
        {
            return fadeIn.isNotEmpty() || fadeOut.isNotEmpty() || fadeInStart.isNotEmpty() || fadeOutEnd.isNotEmpty()
                || fadeInCurve.isNotEmpty() || fadeOutCurve.isNotEmpty();
        }
    };

    /** Converts and applies the fade value of one option when it was given,
        or-ing into adjusted whether the setter moved another value. Ramp
        lengths must not be negative; ramp edges may lie outside the clip. */
    class FadeSetter
    {
    public:
        // The run and the clip gain are held by reference and must outlive this object. The length
        // must be positive, which runClipFades checks before it constructs one.
        FadeSetter (EditingRun& editingRun, ClipGain& gain, const juce::String& timeUnit, double clipLength)
            : run (editingRun), clipGain (gain), unit (timeUnit), length (clipLength)
        {
        }

        // Turns the text into a fraction of the clip's length, using the unit and the project
        // tempo, and passes it to the given ClipGain setter. False means that the error is already
        // reported. The finite check comes after the setter, so a refused value may already be in
        // the clip; the caller must then leave without calling finish.
        bool apply (const juce::String& name, const juce::String& text, bool isRamp, bool (ClipGain::*setter) (double))
        {
            // An option that was not given counts as success and leaves its stored value alone,
            // which lets the caller chain all four calls without testing each text.
            if (text.isEmpty())
                return true;

            double fraction = 0.0;
            std::string error;

            if (! toClipFraction (name, text, unit, run.tempo(), length, fraction, error))
                return run.fail (exitcode::usage, "usage", error);

            if (isRamp && fraction < 0.0)
                return run.fail (exitcode::usage, "usage", (name + " must not be negative").toStdString());

            // The setter stands on the left of the || so that it runs each time. The other way
            // round, once adjusted was true the remaining fades would be skipped without an error.
            adjusted = (clipGain.*setter) (fraction) || adjusted;

            // A fraction just short of overflow can come back beyond it once
            // multiplied by the length; nothing that is not finite is stored.
            if (! std::isfinite (clipGain.fadeIn) || ! std::isfinite (clipGain.fadeOut)
                || ! std::isfinite (clipGain.fadeInStart) || ! std::isfinite (clipGain.fadeOutEnd))
                return run.fail (exitcode::usage, "usage", (name + " is out of range").toStdString());

            return true;
        }

        // Stays true once one setter has reported a change to another value. It covers all the
        // apply calls made on this object.
        bool adjusted = false;

    private:
        EditingRun& run;
        ClipGain& clipGain;
        juce::String unit;
        double length;
    };
}

int runClipFades (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "clip-fades");

    FadeOptions options;
    options.fadeIn = takeOption (args, "--fade-in", {});
    options.fadeOut = takeOption (args, "--fade-out", {});
    options.fadeInStart = takeOption (args, "--fade-in-start", {});
    options.fadeOutEnd = takeOption (args, "--fade-out-end", {});
    options.fadeInCurve = takeOption (args, "--fade-in-curve", {});
    options.fadeOutCurve = takeOption (args, "--fade-out-curve", {});
    const auto unit = takeUnit (args);

    if (! run.refuseUnknownOptions (args, true))
        return run.exitCode();

    // Without this check a run that names a clip but no fade would open the project and finish as
    // an edit that changes nothing.
    if (! options.anyGiven())
        return context.fail (exitcode::usage, "usage",
                             "clip-fades needs at least one of --fade-in, --fade-out, --fade-in-start, --fade-out-end, "
                             "--fade-in-curve, --fade-out-curve");

    double fadeInCurve = 0.0;
    double fadeOutCurve = 0.0;

    // The curve numbers need neither tempo nor clip length, so a malformed one is refused before
    // the project opens. The fade texts have to wait for both.
    if ((options.fadeInCurve.isNotEmpty() && ! readGivenNumber (run, "--fade-in-curve", options.fadeInCurve, fadeInCurve))
        || (options.fadeOutCurve.isNotEmpty() && ! readGivenNumber (run, "--fade-out-curve", options.fadeOutCurve, fadeOutCurve)))
        return run.exitCode();

    ClipRef clip;

    if (! run.open (args) || ! run.findOneClip (args, unit, clip))
        return run.exitCode();

    const auto length = regionLengthClocks (*clip.clip);

    // Fades are stored relative to this length, so a clip without one has nothing to measure them
    // against. The code is failed rather than usage because the project's state is at fault, not
    // the arguments.
    if (length <= 0.0)
        return context.fail (exitcode::failed, "empty_clip", "the clip has no length");

    auto& clipGain = clip.clip->clipGain;
    FadeSetter fades (run, clipGain, unit, length);

    // The order can affect the outcome, since a setter may move a value that an earlier call set.
    // The chain stops at the first refusal. Only the two ramp lengths pass true and so refuse
    // negative values; the start and end offsets may be negative.
    if (! fades.apply ("--fade-in", options.fadeIn, true, &ClipGain::setFadeInRelative)
        || ! fades.apply ("--fade-out", options.fadeOut, true, &ClipGain::setFadeOutRelative)
        || ! fades.apply ("--fade-in-start", options.fadeInStart, false, &ClipGain::setFadeInStartRelative)
        || ! fades.apply ("--fade-out-end", options.fadeOutEnd, false, &ClipGain::setFadeOutEndRelative))
        return run.exitCode();

    // The text is tested rather than the number, because 0.0 is also what the variable holds when
    // the option was not given.
    if (options.fadeInCurve.isNotEmpty())
        clipGain.setFadeInCurve (fadeInCurve);

    if (options.fadeOutCurve.isNotEmpty())
        clipGain.setFadeOutCurve (fadeOutCurve);

    auto result = clipResult (clip);
    // These are read back after all the setters, so they show the values as adjusted. They are in
    // seconds whatever --unit was.
    result["fadeInSeconds"] = clipGain.getFadeIn (timeunit::seconds);
    result["fadeOutSeconds"] = clipGain.getFadeOut (timeunit::seconds);
    result["fadeInStartSeconds"] = clipGain.getFadeInStart (timeunit::seconds);
    result["fadeOutEndSeconds"] = clipGain.getFadeOutEnd (timeunit::seconds);
    result["fadeInCurve"] = clipGain.fadeInCurve;
    result["fadeOutCurve"] = clipGain.fadeOutCurve;
    result["otherValuesAdjusted"] = fades.adjusted;
    return run.finish ("clip fades set", std::move (result));
}

//==============================================================================
namespace
{
    /** The speed options as given; an empty text is an option not given. */
    struct SpeedOptions
    {
        juce::String ratio, semitones, length, mode, lockTempo, tempo;

        // Counts the options that each determine the ratio by themselves. checkSpeedOptions allows
        // at most one, and findSpeedRatio relies on that.
        int numSpeedOptions() const
        {
            return (ratio.isNotEmpty() ? 1 : 0) + (semitones.isNotEmpty() ? 1 : 0) + (length.isNotEmpty() ? 1 : 0);
        }

        bool anyGiven() const
        {
            return numSpeedOptions() > 0 || mode.isNotEmpty() || lockTempo.isNotEmpty() || tempo.isNotEmpty();
        }
    };

    /** The combination and value checks made before the project opens. The
        ratio or semitones number is read here; its range is checked once the
        clip is known, after the tempo lock. */
    bool checkSpeedOptions (EditingRun& run, const SpeedOptions& options, double& number, double& tempo)
    {
        // Returns the false of run.fail, so each check below can report and leave in one
        // statement.
        const auto usage = [&run] (const std::string& message) { return run.fail (exitcode::usage, "usage", message); };

        if (options.numSpeedOptions() > 1)
            return usage ("clip-speed takes at most one of --ratio, --semitones or --length");

        if (options.numSpeedOptions() > 0 && options.tempo.isNotEmpty())
            return usage ("--tempo locks the clip to the project tempo; it excludes --ratio, --semitones and --length");

        if (! options.anyGiven())
            return usage ("clip-speed requires --ratio, --semitones, --length, --mode, --tempo or --lock-tempo");

        if (options.mode.isNotEmpty() && options.mode != "repitch" && options.mode != "stretch")
            return usage ("--mode must be repitch or stretch");

        if (options.lockTempo.isNotEmpty() && options.lockTempo != "on" && options.lockTempo != "off")
            return usage ("--lock-tempo must be on or off");

        // Both options write to the same number, which works because the check above lets only one
        // of them through. --length is not read here, as converting it needs the tempo of an open
        // project.
        if ((options.ratio.isNotEmpty() && ! readGivenNumber (run, "--ratio", options.ratio, number))
            || (options.semitones.isNotEmpty() && ! readGivenNumber (run, "--semitones", options.semitones, number)))
            return false;

        if (options.tempo.isEmpty())
            return true;

        if (! readGivenNumber (run, "--tempo", options.tempo, tempo))
            return false;

        if (tempo < minClipTempo || tempo > maxClipTempo)
            return usage ("--tempo must be between " + formatted ("%g", minClipTempo) + " and "
                          + formatted ("%g", maxClipTempo) + " BPM");

        return true;
    }

    /** The ratio that --ratio, --semitones or --length asks for. */
    bool findSpeedRatio (EditingRun& run, const SpeedOptions& options, double number, const juce::String& unit,
                         const PlayListItem& clip, double& ratio)
    {
        // Expects exactly one of the three options to be given; when neither of the first two is,
        // it takes --length as given. It checks no range, which is left to setSpeedRatio.
        if (options.ratio.isNotEmpty())
        {
            ratio = number;
            return true;
        }

        if (options.semitones.isNotEmpty())
        {
            // Twelve semitones double the speed: 12 gives 2.0, -12 gives 0.5 and 7 gives about
            // 1.498.
            ratio = std::pow (2.0, number / 12.0);
            return true;
        }

        double clocks = 0.0;
        std::string error;

        if (! durationToClocks (options.length, unit, run.tempo(), clocks, error))
            return run.fail (exitcode::usage, "usage", error);

        // The source length is divided by the wanted length, so fitting 8000 clocks into 4000
        // gives 2.0. The length before speed is used, so the clip's current ratio has no
        // influence. Should clocks be zero, the quotient is not finite and the range check in
        // setSpeedRatio refuses it.
        ratio = regionLengthClocks (clip) / clocks;
        return true;
    }

    bool setSpeedRatio (EditingRun& run, const SpeedOptions& options, double number, const juce::String& unit,
                        PlayListItem& clip)
    {
        // A locked clip takes its speed from the tempo, so an explicit ratio is refused.
        // runClipSpeed handles --lock-tempo off before calling this, so unlocking and setting a
        // ratio work in one run.
        if (clip.isTempoLocked())
            return run.fail (exitcode::usage, "usage",
                             "the clip is locked to the project tempo; pass --lock-tempo off first, or --tempo");

        double ratio = 0.0;

        if (! findSpeedRatio (run, options, number, unit, clip, ratio))
            return false;

        // Written out so that a ratio that is not finite is refused too.
        if (! (ratio >= minSpeedRatio && ratio <= maxSpeedRatio))
            return run.fail (exitcode::usage, "usage",
                             "the speed ratio must be between " + formatted ("%g", minSpeedRatio) + " and "
                                 + formatted ("%g", maxSpeedRatio) + " (got " + formatted ("%.4f", ratio) + ")");

        clip.setSpeedRatio (ratio);
        return true;
    }

    /** Locks the clip to the project tempo, seeding an unknown clip tempo
        from the beat analysis. An analysis run here is saved to the
        project's analysis cache at once, whatever the commit does later:
        it describes the audio file, not the edit. */
    void lockToProjectTempo (EditingRun& run, PlayListItem& clip)
    {
        const auto& analysis = run.container().analysisProvider;

        if (analysis == nullptr)
        {
            // With no analysis provider there is nothing to seed from, so the clip is locked with
            // the tempo it already has.
            clip.setTempoLocked (true);
            return;
        }

        // True in the first member ends the work here, which spares the beat analysis of the whole
        // file.
        if (clip.lockToDetectedTempo (*analysis).first)
            return;

        const auto sourceFile = clip.getSourceFile();

        if (! sourceFile.existsAsFile())
            return;

        analysis->analyzeFile (sourceFile, AnalysisType::beat_degara, nullptr);
        // The second attempt can use the analysis just made. Its answer is not needed, because
        // runClipSpeed reports the lock state and the tempo from the clip itself.
        clip.lockToDetectedTempo (*analysis);

        // The cache is also saved with the project; a failure here only
        // means the analysis runs again next time.
        if (const auto& cache = analysis->getCache())
            cache->save (run.session().getProjectFile().getParentDirectory());
    }
}

// Applies the options in a fixed order, whatever their order on the command line: unlock, ratio,
// mode, then lock. Unlocking must come before the ratio, which a locked clip refuses.
int runClipSpeed (const juce::ArgumentList& arguments, CliContext& context)
{
    auto args = arguments;
    EditingRun run (context, "clip-speed");

    SpeedOptions options;
    options.ratio = takeOption (args, "--ratio", {});
    options.semitones = takeOption (args, "--semitones", {});
    options.length = takeOption (args, "--length", {});
    options.mode = takeOption (args, "--mode", {});
    options.lockTempo = takeOption (args, "--lock-tempo", {});
    options.tempo = takeOption (args, "--tempo", {});
    const auto unit = takeUnit (args);

    if (! run.refuseUnknownOptions (args, true))
        return run.exitCode();

    double number = 0.0;
    double tempo = 0.0;

    if (! checkSpeedOptions (run, options, number, tempo))
        return run.exitCode();

    ClipRef clip;

    if (! run.open (args) || ! run.findOneClip (args, unit, clip))
        return run.exitCode();

    auto& item = *clip.clip;

    if (options.lockTempo == "off")
        item.setTempoLocked (false);

    if (options.numSpeedOptions() > 0 && ! setSpeedRatio (run, options, number, unit, item))
        return run.exitCode();

    if (options.mode.isNotEmpty())
        item.setStretchMode (options.mode == "stretch" ? 1 : 0);

    // --tempo takes precedence over --lock-tempo: the clip ends up locked at the given tempo, and
    // no beat analysis is run. The tempo is set first, so that it is in place when the lock is
    // switched on.
    if (options.tempo.isNotEmpty())
    {
        item.setClipTempo (tempo);
        item.setTempoLocked (true);
    }
    else if (options.lockTempo == "on")
    {
        lockToProjectTempo (run, item);
    }

    // Read back after every setter, so the ratio and the duration include what a tempo lock did to
    // them.
    auto result = clipResult (clip);
    result["speedRatio"] = item.getSpeedRatio();
    result["stretchMode"] = item.getStretchMode() == 1 ? "stretch" : "repitch";
    result["tempoLocked"] = item.isTempoLocked();
    result["clipTempo"] = item.getClipTempo();
    result["durationSeconds"] = item.getLength (timeunit::seconds);
    return run.finish ("clip speed set", std::move (result));
}

} // namespace torvex::cli
