/*
 * Runs an AudioResourceContainer against real files in a sandbox folder, from opening readers to
 * importing, copying, removing and trashing media and deleting a temporary project. The fixture
 * points the shared project folder at a sandbox project and adds one track with one group; its
 * helpers write files there and feed them through createReader and addResource, so resources of
 * one file share a reader. Tests about questions to the user build a second container with a
 * recording prompter, whose preset answer decides whether files move. Console text is captured
 * where it is part of the expected result.
 */
#include "engine/VoiceSource.h"
#include "model/ResourceGroup.h"
#include "storage/AudioResource.h"
#include "storage/ProjectFolders.h"
#include "support/AudioFixtures.h"
#include "support/CaptureOutput.h"
#include "support/ScopedState.h"
#include "support/TestDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace torvex;
using namespace torvex::test;
using nlohmann::json;

namespace
{
    /** Answers as told and remembers what it was asked and shown. */
    struct RecordingPrompter : UserPrompter
    {
        void showMessage (const juce::String& title, const juce::String& message) override { shown.push_back ({ title, message }); }
        bool confirm (const juce::String& title, const juce::String& message) override
        {
            asked.push_back ({ title, message });
            return answer;
        }
        void chooseFileToSave (const juce::String&, const juce::String&, const juce::String&,
                               std::function<void (juce::File)> callback) override
        {
            // Passes an empty File at once, so a caller waiting for a choice carries on without
            // one.
            if (callback)
                callback ({});
        }

        // Declines by default; a test must set this to true before files may go to the trash.
        bool answer = false;
        std::vector<std::pair<juce::String, juce::String>> asked, shown;
    };

    using Resources = std::vector<std::shared_ptr<AudioResource>>;

    struct StoreFixture : ::testing::Test
    {
        // Members are built before this body runs, so TMPDIR is redirected and savedFolders exists
        // before the project folder is overwritten. Creating the media folder also creates the
        // project folder above it.
        StoreFixture()
        {
            project = sandbox / "Song";
            media = getMediaFolder (project);
            media.createDirectory();
            currentProjectFolder() = project;
            track = doc.container->addTrack ("");
            group = track->addResourceGroup();
        }

        // Creates the parent folder first, so tests can name nested paths freely. The default 0.1
        // s at 44100 Hz is 4410 samples per channel. EXPECT is used because ASSERT cannot stand in
        // a function that returns a value.
        juce::File audioFile (const juce::File& file, int channels = 1, double seconds = 0.1)
        {
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (writeTestAudio (file, channels, seconds, 44100.0));
            return file;
        }

        // Given an audio extension, this yields a file that passes for media by name but cannot be
        // decoded. That is enough where a test looks at names, presence or content and opens no
        // reader.
        juce::File textFile (const juce::File& file, const juce::String& text = "x")
        {
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (file.replaceWithText (text));
            return file;
        }

        // Without an owner the resource joins the fixture's track and its one group; with an owner
        // it gets a new group on that track at each call. Destination comes before source, so
        // (file, 0, 1) feeds channel 0 from the file's second channel.
        std::shared_ptr<AudioResource> addFile (const juce::File& file, int destination, int source,
                                                std::shared_ptr<AudioTrack> owner = {})
        {
            const juce::URL url (file);
            auto t = owner != nullptr ? owner : track;
            auto g = owner != nullptr ? owner->addResourceGroup() : group;
            return doc.resourceContainer->addResource (url, doc.resourceContainer->createReader (url), t, g, destination, source);
        }

        // The new container shares the document's cache, voices and analysis worker but keeps its
        // own list of resources. Resources it should know must be added to it directly, since
        // addFile adds to the document's container. Ownership of the temporary project is switched
        // off so that its destructor leaves that folder alone.
        std::shared_ptr<AudioResourceContainer> containerAsking (std::shared_ptr<RecordingPrompter> prompter)
        {
            auto c = std::make_shared<AudioResourceContainer> (nullptr, std::make_shared<juce::AudioFormatManager>(),
                                                               doc.resourceContainer->getThumbnailCache(), doc.tempoProvider,
                                                               doc.voiceSources, doc.analysisWorker, std::move (prompter));
            c->ownsTemporaryProjectFolder = false;
            return c;
        }

        // Writes unused0.wav, unused1.wav and so on, without adding a resource for them.
        std::vector<juce::File> mediaFiles (int n)
        {
            std::vector<juce::File> files;
            for (int i = 0; i < n; ++i)
                files.push_back (textFile (media.getChildFile ("unused" + juce::String (i) + ".wav")));
            return files;
        }

        // The order of these members matters. tempDir needs the sandbox path, and destruction runs
        // backwards, so the document closes while the folder and TMPDIR are still in place and the
        // sandbox goes after them.
        TemporaryFolder sandbox;
        ScopedEnv tempDir { "TMPDIR", sandbox.get() };
        ScopedProjectFolders savedFolders;
        TestDocument doc;
        juce::File project, media;
        std::shared_ptr<AudioTrack> track;
        std::shared_ptr<ResourceGroup> group;
    };

    struct FormatCase
    {
        const char* name;
        int channels;
        // Largest accepted difference in length, in seconds.
        double tolerance;
    };
}

TEST_F (StoreFixture, ConstructionRegistersFormatsAndStartsTheReadAheadThread)
{
    auto formats = std::make_shared<juce::AudioFormatManager>();
    // Null is passed for the thumbnail cache and the analysis worker too, so construction must
    // cope without them.
    AudioResourceContainer container (nullptr, formats, nullptr, doc.tempoProvider, doc.voiceSources, nullptr, doc.userPrompter);

    EXPECT_GT (formats->getNumKnownFormats(), 0);
    EXPECT_NE (formats->findFormatForFileExtension (".flac"), nullptr);
    ASSERT_NE (container.readAheadThread, nullptr);
    EXPECT_EQ (container.readAheadThread->getThreadName(), "read ahead thread");
    EXPECT_TRUE (container.readAheadThread->isThreadRunning());
    EXPECT_TRUE (container.ownsTemporaryProjectFolder);
    // These are the values reported when the first constructor argument is null.
    EXPECT_EQ (container.getDeviceBlockSizeAndRate(), std::make_pair (512, 44100.0));
}

TEST_F (StoreFixture, EachFileChannelBecomesOneResourceSharingOneReader)
{
    // Lossless formats keep the exact 22050 samples of a 0.5 s file, so their tolerance only
    // covers rounding. MP3 stores whole frames of 1152 samples: 22050 samples need 20 frames,
    // which is 23040 samples or about 0.522 s, and encoder delay can add more.
    const FormatCase cases[] = {
        { "three.wav", 3, 1.0e-9 },
        { "mono.aiff", 1, 1.0e-9 },
        { "stereo.flac", 2, 1.0e-9 },
        { "stereo.ogg", 2, 0.01 },
        { "stereo.mp3", 2, 0.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = audioFile (sandbox.get().getChildFile ("In").getChildFile (c.name), c.channels, 0.5);
        const juce::URL url (file);
        const auto reader = doc.resourceContainer->createReader (url);
        ASSERT_NE (reader, nullptr);

        auto fileGroup = track->addResourceGroup();
        Resources made;
        // Counts channels by the reader and not by the test table, so the size check below also
        // proves that the file was decoded with the right channel count.
        for (int channel = 0; channel < (int) reader->numChannels; ++channel)
            made.push_back (doc.resourceContainer->addResource (url, reader, track, fileGroup, channel, channel));

        // Must stop the test on a mismatch, because the loop below indexes the list by the
        // expected channel count.
        ASSERT_EQ ((int) made.size(), c.channels);
        EXPECT_EQ (doc.resourceContainer->getResourcesOfGroup (fileGroup.get()), made);
        // The track is shared by all cases and does not shrink. After the three-channel file it
        // still has at least 3 channels when the mono file arrives, so equality would fail.
        EXPECT_GE (track->getNumChannels(), c.channels);

        for (int channel = 0; channel < c.channels; ++channel)
        {
            const auto& resource = made[(size_t) channel];
            EXPECT_EQ (resource->getReader(), reader);
            EXPECT_EQ (resource->getChannelMapping().getSourceChannel(), channel);
            EXPECT_EQ (resource->getChannelMapping().getDestinationChannel(), channel);
            EXPECT_EQ (resource->getNumChannels(), c.channels);
            EXPECT_NEAR (resource->getLength (timeunit::seconds), 0.5, c.tolerance);
        }

        // A file opens once: later requests get the reader its resources share.
        EXPECT_EQ (doc.resourceContainer->createReader (url), reader);
        // Several resources have this URL when the file has more than one channel; the one added
        // first is returned.
        EXPECT_EQ (doc.resourceContainer->find (url), made.front());
    }

    // The WAV file from the loop is still in use, so this asks for the shared reader and checks
    // that it is memory-mapped.
    EXPECT_NE (dynamic_cast<juce::MemoryMappedAudioFormatReader*> (
                   doc.resourceContainer->createReader (juce::URL (sandbox / "In/three.wav")).get()), nullptr);
}

TEST_F (StoreFixture, FilesThatCannotBeDecodedGiveNoReader)
{
    const auto audio = audioFile (sandbox / "In/real.wav");
    // The copy holds valid audio, so its failure below can come only from the extension.
    ASSERT_TRUE (audio.copyFileTo (sandbox / "In/real.xyz"));

    const std::pair<const char*, juce::URL> cases[] = {
        { "missing file",      juce::URL (sandbox / "In/gone.wav") },
        { "not audio",         juce::URL (textFile (sandbox / "In/notes.wav", "these are not samples")) },
        { "empty file",        juce::URL (textFile (sandbox / "In/empty.flac", "")) },
        { "unknown extension", juce::URL (sandbox / "In/real.xyz") },
        { "remote location",   juce::URL ("https://example.com/real.wav") },
    };

    for (const auto& [name, url] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (doc.resourceContainer->createReader (url), nullptr);

        // A resource may be added without a reader. It is still a valid entry, but no playback
        // source can be made from it.
        auto resource = doc.resourceContainer->addResource (url, nullptr, track, group, 0, 0);
        EXPECT_EQ (doc.resourceContainer->createReaderSource (resource), nullptr);
    }

    // Root can read files whatever their permissions, so the check would fail for that user.
    if (::geteuid() != 0)
    {
        const auto locked = audioFile (sandbox / "In/locked.wav");
        // Mode 0 takes away all access, including the owner's. It is set back to 0600 afterwards.
        ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
        EXPECT_EQ (doc.resourceContainer->createReader (juce::URL (locked)), nullptr);
        ::chmod (locked.getFullPathName().toRawUTF8(), 0600);
    }
}

TEST_F (StoreFixture, FindSkipsResourcesThatNeverOpened)
{
    const juce::URL url (audioFile (media.getChildFile ("a.wav")));

    // Added first on purpose: it has the same URL as the opened one, so a search that stopped at
    // the first match would return this entry below.
    auto unopened = doc.resourceContainer->addResource (url, nullptr, track, group, 0, 0);
    EXPECT_EQ (doc.resourceContainer->find (url), nullptr);

    const auto reader = doc.resourceContainer->createReader (url);
    ASSERT_NE (reader, nullptr);
    auto opened = doc.resourceContainer->addResource (url, reader, track, group, 0, 0);
    EXPECT_EQ (doc.resourceContainer->find (url), opened);
    EXPECT_TRUE (doc.resourceContainer->contains (url.getLocalFile()));
    EXPECT_FALSE (doc.resourceContainer->contains (media.getChildFile ("b.wav")));
}

TEST_F (StoreFixture, ImportCopiesIntoTheMediaFolderOnce)
{
    const auto original = audioFile (sandbox / "In/name.wav", 1);
    const auto copy = media.getChildFile ("name.wav");

    juce::URL url (original);
    bool copied = false;
    // The message is printed when bytes are really copied. The reuse below prints nothing although
    // it also returns true.
    EXPECT_EQ (captureStdout ([&] { copied = doc.resourceContainer->importIntoMediaFolder (url); }),
               "file copied to: " + copy.getFullPathName().toStdString() + "\n");
    EXPECT_TRUE (copied);
    EXPECT_EQ (url.getLocalFile(), copy);
    EXPECT_TRUE (copy.hasIdenticalContentTo (original));

    // The identical copy is reused; it counts as new only while no resource uses it.
    juce::URL again (original);
    EXPECT_EQ (captureStdout ([&] { copied = doc.resourceContainer->importIntoMediaFolder (again); }), "");
    EXPECT_TRUE (copied);
    EXPECT_EQ (again.getLocalFile(), copy);

    // From here on a resource uses the copy, so the same import returns false. The URL is still
    // redirected to the copy, so a caller must use the changed URL whatever the result.
    addFile (copy, 0, 0);
    juce::URL used (original);
    EXPECT_FALSE (doc.resourceContainer->importIntoMediaFolder (used));
    EXPECT_EQ (used.getLocalFile(), copy);

    // A different file of the same name gets the first free bracketed name.
    const auto other = audioFile (sandbox / "Other/name.wav", 2);
    juce::URL clash (other);
    EXPECT_EQ (captureStdout ([&] { copied = doc.resourceContainer->importIntoMediaFolder (clash); }),
               "file copied to: " + media.getChildFile ("name(2).wav").getFullPathName().toStdString() + "\n");
    EXPECT_TRUE (copied);
    EXPECT_EQ (clash.getLocalFile(), media.getChildFile ("name(2).wav"));
    EXPECT_TRUE (clash.getLocalFile().hasIdenticalContentTo (other));

    // Files already in the media folder, at any depth, and non-audio files stay where they are.
    const juce::URL unchanged[] = { juce::URL (copy),
                                    juce::URL (audioFile (media.getChildFile ("sub").getChildFile ("deep.wav"))),
                                    juce::URL (textFile (sandbox / "In/notes.txt")) };

    // Taken by value because the import may rewrite the URL it is given.
    for (auto url2 : unchanged)
    {
        const auto before = url2;
        EXPECT_FALSE (doc.resourceContainer->importIntoMediaFolder (url2)) << before.toString (false);
        EXPECT_EQ (url2, before);
    }

    // The two are name.wav and name(2).wav. The search does not enter subfolders, so sub/deep.wav
    // is not counted.
    EXPECT_EQ (media.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (StoreFixture, ImportNeverOverwritesAFolderInTheWay)
{
    // Makes a folder called kick.wav with a file inside. A folder occupies the name just as a file
    // would, so the import must move on to kick(2).wav.
    media.getChildFile ("kick.wav").getChildFile ("keep.txt").create();
    juce::URL url (audioFile (sandbox / "In/kick.wav"));

    captureStdout ([&] { EXPECT_TRUE (doc.resourceContainer->importIntoMediaFolder (url)); });
    EXPECT_EQ (url.getLocalFile(), media.getChildFile ("kick(2).wav"));
    EXPECT_TRUE (media.getChildFile ("kick.wav").getChildFile ("keep.txt").existsAsFile());
}

TEST_F (StoreFixture, ImportOfUntitledWorkGoesToTheTemporaryProject)
{
    // With neither folder set there is no project to import into, so the import itself has to set
    // up a temporary one.
    currentProjectFolder() = juce::File();
    temporaryProjectFolder() = juce::File();

    juce::URL url (audioFile (sandbox / "In/untitled.wav"));
    captureStdout ([&] { EXPECT_TRUE (doc.resourceContainer->importIntoMediaFolder (url)); });

    const auto temp = temporaryProjectFolder();
    // Holds because the fixture points TMPDIR at the sandbox.
    EXPECT_EQ (temp.getParentDirectory(), sandbox.get());
    EXPECT_EQ (url.getLocalFile(), getMediaFolder (temp).getChildFile ("untitled.wav"));
    EXPECT_TRUE (url.getLocalFile().existsAsFile());
}

TEST_F (StoreFixture, CopyFilesToTakesOnlyUsedMedia)
{
    const auto used = audioFile (media.getChildFile ("used.wav"));
    addFile (used, 0, 0);
    // No resource refers to this file, so it is skipped and named in the output.
    textFile (media.getChildFile ("unused.wav"));

    const auto target = sandbox / "Copy/Media/Audio";
    juce::Array<juce::File> copied;
    bool ok = false;

    EXPECT_EQ (captureStdout ([&] { ok = doc.resourceContainer->copyFilesTo (media, target, copied); }), "SKIP : unused.wav\n");
    EXPECT_TRUE (ok);
    // The list receives the new paths at the target, not the source paths.
    EXPECT_EQ (copied, juce::Array<juce::File> { target.getChildFile ("used.wav") });
    EXPECT_TRUE (target.getChildFile ("used.wav").hasIdenticalContentTo (used));
    EXPECT_FALSE (target.getChildFile ("unused.wav").exists());

    // Files already at the target stay as they are and are not listed again.
    juce::Array<juce::File> again;
    captureStdout ([&] { EXPECT_TRUE (doc.resourceContainer->copyFilesTo (media, target, again)); });
    EXPECT_TRUE (again.isEmpty());

    juce::Array<juce::File> same;
    // When source and target are the same folder the call succeeds without output. Even the SKIP
    // line for unused.wav is missing.
    EXPECT_EQ (captureStdout ([&] { EXPECT_TRUE (doc.resourceContainer->copyFilesTo (media, media, same)); }), "");
    EXPECT_TRUE (same.isEmpty());
}

TEST_F (StoreFixture, CopyFilesToFailsWithoutHarmingWhatIsThere)
{
    addFile (audioFile (media.getChildFile ("used.wav")), 0, 0);

    // A plain file stands where the target's parent folder should be, so the target folder cannot
    // be created.
    const auto blocker = textFile (sandbox / "blocker");
    juce::Array<juce::File> copied;
    EXPECT_FALSE (doc.resourceContainer->copyFilesTo (media, blocker.getChildFile ("Audio"), copied));

    const auto target = sandbox / "Taken";
    // Here the target folder exists, but a folder occupies the name of the file to copy. The call
    // must fail and leave that folder's content alone.
    const auto inTheWay = target.getChildFile ("used.wav").getChildFile ("keep.txt");
    inTheWay.create();
    EXPECT_FALSE (doc.resourceContainer->copyFilesTo (media, target, copied));
    EXPECT_TRUE (inTheWay.existsAsFile());
    // Both failing calls were given the same list, so this covers the two of them.
    EXPECT_TRUE (copied.isEmpty());
}

TEST_F (StoreFixture, RelocationMovesFileLocationsOnly)
{
    // Three kinds of location: a local file, a web address and an empty URL. Relocation swaps the
    // folder of the first and keeps its file name, while the other two have no local folder to
    // replace.
    auto local = addFile (audioFile (media.getChildFile ("a.wav")), 0, 0);
    auto remote = doc.resourceContainer->addResource (juce::URL ("https://example.com/b.wav"), nullptr, track, group, 0, 0);
    auto take = doc.resourceContainer->addResource ({}, nullptr, track, group, 0, 0);

    const auto elsewhere = sandbox / "Elsewhere";
    doc.resourceContainer->relocateResources (elsewhere);

    EXPECT_EQ (local->getFile(), elsewhere.getChildFile ("a.wav"));
    EXPECT_EQ (remote->getURLText(), "https://example.com/b.wav");
    EXPECT_TRUE (take->getURLText().isEmpty());
}

TEST_F (StoreFixture, DroppingAChannelRemovesOnlyTheResourcesFeedingIt)
{
    const auto file = audioFile (media.getChildFile ("pair.wav"), 2);
    track->ensureNumChannels (3);

    auto first = addFile (file, 0, 0);
    auto fedA = addFile (file, 1, 1);
    // Arguments are destination, then source, so this one feeds channel 1 from source channel 0,
    // without a file. The next has -1 for both, meaning no channel, and must survive the drop.
    auto fedB = doc.resourceContainer->addResource ({}, nullptr, track, group, 1, 0);
    auto unset = doc.resourceContainer->addResource ({}, nullptr, track, group, -1, -1);
    auto otherTrack = doc.container->addTrack ("");
    // Feeds channel 1 as well, but on another track. It shows that the channel number alone does
    // not decide what is removed.
    auto foreign = doc.resourceContainer->addResource ({}, nullptr, otherTrack, otherTrack->addResourceGroup(), 1, 0);

    // A voice is made first to check that dropping the channel also takes the resource's voice out
    // of the track's voice list, where indexOf gives -1 for an absent voice.
    const auto voice = doc.resourceContainer->createReaderSource (fedA);
    ASSERT_NE (voice, nullptr);
    EXPECT_NE (track->voiceSources->indexOf (voice), -1);

    auto* channel = track->getChannel (1).get();
    EXPECT_EQ (doc.resourceContainer->getResourcesOfChannel (channel), (Resources { fedA, fedB }));

    doc.resourceContainer->dropChannelMappings (track.get(), channel);

    EXPECT_EQ (doc.resourceContainer->getResourcesOfTrack (track.get()), (Resources { first, unset }));
    EXPECT_EQ (doc.resourceContainer->getResourcesOfTrack (otherTrack.get()), (Resources { foreign }));
    EXPECT_EQ (doc.resourceContainer->getResourcesOfGroup (group.get()), (Resources { first, unset }));
    EXPECT_EQ (doc.resourceContainer->getResourcesOfGroup (foreign->getResourceGroup().get()), (Resources { foreign }));
    EXPECT_EQ (track->voiceSources->indexOf (voice), -1);
    // The test still holds the removed resource, whose destination has been reset so that it no
    // longer points at a channel.
    EXPECT_EQ (fedA->getChannelMapping().getDestinationChannel(), -1);
}

TEST_F (StoreFixture, PlaybackVoiceIsPreparedByTheNextPrepareAndKeepsItsReaderAlive)
{
    auto resource = addFile (audioFile (media.getChildFile ("v.wav"), 1, 0.2), 0, 0);
    // A weak pointer observes the reader without keeping it alive, so the later check is not
    // satisfied by the test's own reference.
    std::weak_ptr<juce::AudioFormatReader> reader = resource->reader;

    auto voice = doc.resourceContainer->createReaderSource (resource);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getResource(), resource.get());
    EXPECT_FALSE (voice->getTransportSource()->isPrepared()) << "no device plays: nothing to prepare for yet";

    // Stands in for a device starting: voices created earlier get their block size and rate here.
    track->voiceSources->prepare (512, 44100.0);
    EXPECT_TRUE (voice->getTransportSource()->isPrepared());
    EXPECT_EQ (voice->getTransportSource()->getBlockSize(), 512);
    EXPECT_DOUBLE_EQ (voice->getTransportSource()->getOutputSampleRate(), 44100.0);
    EXPECT_EQ (voice->getReaderSource()->getAudioFormatReader(), resource->getReader().get());
    EXPECT_EQ (track->voiceSources->getVoicesOf (resource.get()), (std::vector<std::shared_ptr<VoiceSource>> { voice }));

    // Once the container and the test have let go of the resource, the reader must still exist,
    // because the voice could still be reading from it.
    doc.resourceContainer->removeResource (resource);
    resource.reset();
    EXPECT_FALSE (reader.expired());

    // Releases the test's own handle, then whatever voices the document's list still holds.
    voice.reset();
    doc.voiceSources->clear();
}

TEST_F (StoreFixture, LookupsRemovalAndTheAnalysisQueue)
{
    // Switched on before files are added, since adding them is what fills the queue in this test.
    doc.analysisWorker->autoAnalysisEnabled = true;
    const auto file = audioFile (media.getChildFile ("beat.wav"), 2);
    // Counts jobs for beat.wav alone, so jobs for c.wav do not blur the result. The checks compare
    // with zero and do not depend on how many jobs one file gets.
    const auto queued = [&]
    {
        int n = 0;
        for (const auto& job : doc.analysisWorker->getQueue())
            n += job.file == file ? 1 : 0;
        return n;
    };

    // This track is created second but receives the first resource. The expected { other, track }
    // therefore follows the order of resources, not of tracks, and lists the track once although
    // it has two resources.
    auto other = doc.container->addTrack ("");
    auto a = addFile (file, 0, 0, other);
    auto b = addFile (file, 0, 1);
    auto c = addFile (audioFile (media.getChildFile ("c.wav")), 0, 0, other);
    EXPECT_GT (queued(), 0);

    EXPECT_EQ (doc.resourceContainer->getTrackOf (b), track);
    EXPECT_EQ (doc.resourceContainer->getTrackOf (nullptr), nullptr);
    EXPECT_EQ (doc.resourceContainer->getTracksWithResources(), (std::vector<std::shared_ptr<AudioTrack>> { other, track }));

    // The file stays queued while some resource still uses it.
    // Removed resources leave their group's list too, whichever way they go.
    doc.resourceContainer->removeResource (a);
    EXPECT_GT (queued(), 0);
    // Removing the same resource again changes nothing: b and c remain, so the count is 2.
    doc.resourceContainer->removeResource (a);
    EXPECT_EQ (doc.resourceContainer->getNumResources(), 2);
    EXPECT_TRUE (doc.resourceContainer->getResourcesOfGroup (a->getResourceGroup().get()).empty());
    EXPECT_EQ (doc.resourceContainer->getResourcesOfGroup (group.get()), (Resources { b }));

    // A null track is accepted and does not mean all tracks, as c is still there afterwards.
    doc.resourceContainer->removeTrackResources (nullptr);
    doc.resourceContainer->removeTrackResources (track.get());
    // b was the last user of beat.wav, so its jobs leave the queue together with it.
    EXPECT_EQ (queued(), 0);
    EXPECT_EQ (doc.resourceContainer->getResourcesOfTrack (other.get()), (Resources { c }));
    EXPECT_TRUE (doc.resourceContainer->getResourcesOfGroup (group.get()).empty());
    EXPECT_EQ (doc.resourceContainer->getResourcesOfGroup (c->getResourceGroup().get()), (Resources { c }));

    doc.resourceContainer->clear();
    EXPECT_EQ (doc.resourceContainer->getNumResources(), 0);
    EXPECT_TRUE (doc.resourceContainer->getResourcesOfGroup (c->getResourceGroup().get()).empty());
    EXPECT_TRUE (doc.analysisWorker->getQueue().empty());
}

TEST_F (StoreFixture, UnreferencedMediaFiles)
{
    const auto a = textFile (media.getChildFile ("a.wav"));
    const auto b = textFile (media.getChildFile ("b.wav"));
    // Never expected in a result below: the search covers the top level of the media folder.
    textFile (media.getChildFile ("sub").getChildFile ("nested.wav"));

    // The state names a.wav once. A resource without a path and a track without groups are both
    // valid and contribute no names, which leaves b.wav.
    const auto state = json::parse (R"({"torvex": {"audio_tracks": [
        {"resource_groups": [{"resources": [{"relative_file_path": "Media/Audio/a.wav"}, {"source_channel": 0}]}]},
        {"name": "no groups"}]}})");
    EXPECT_EQ (doc.resourceContainer->findUnreferencedMediaFiles (state), std::vector<juce::File> { b });

    // A project without tracks uses none of its media.
    auto everything = doc.resourceContainer->findUnreferencedMediaFiles (json::parse (R"({"torvex": {"master_gain": 1}})"));
    // Folder listings come in no fixed order, so the result is sorted before comparing.
    std::sort (everything.begin(), everything.end());
    EXPECT_EQ (everything, (std::vector<juce::File> { a, b }));

    // Something that is not a project state names nothing, so nothing is offered.
    for (const auto* text : { "null", "{}", "[]", R"({"other": 1})", "[1, 2]" })
        EXPECT_TRUE (doc.resourceContainer->findUnreferencedMediaFiles (json::parse (text)).empty()) << text;

    // A value of the wrong type inside a project state throws and is not read as "no reference",
    // which could offer used files for the trash. In the JSON library, 302 means a value of
    // another type was expected and 305 means a key was looked up in something that is not an
    // object.
    const std::pair<const char*, int> errors[] = {
        { R"({"torvex": {"audio_tracks": [{"resource_groups": [{"resources": [{"relative_file_path": 3}]}]}]}})", 302 },
        { R"({"torvex": "text"})", 305 },
    };

    for (const auto& [text, id] : errors)
    {
        try
        {
            doc.resourceContainer->findUnreferencedMediaFiles (json::parse (text));
            // Without this line, a call that does not throw would pass unnoticed.
            ADD_FAILURE() << "no type error for " << text;
        }
        catch (const json::type_error& e)
        {
            EXPECT_EQ (e.id, id) << e.what();
        }
    }
}

TEST_F (StoreFixture, HeadlessTrashPromptDeclinesAndKeepsTheFiles)
{
    const auto files = mediaFiles (2);

    // The document's own prompter has nobody to ask, so it refuses and writes the question's title
    // to stderr.
    EXPECT_EQ (captureStderr ([&] { doc.resourceContainer->offerToTrashFiles (files); }),
               "Redundant files found. Move files to trash? - declined (no user to ask)\n");
    EXPECT_EQ (captureStderr ([&] { doc.resourceContainer->offerToTrashFiles ({}); }), "");

    for (const auto& f : files)
        EXPECT_TRUE (f.existsAsFile());
}

TEST_F (StoreFixture, TrashPromptListsAtMostTwelveFiles)
{
    auto prompter = std::make_shared<RecordingPrompter>();
    auto container = containerAsking (prompter);
    const auto files = mediaFiles (13);

    // Builds the expected question. "etc..." has no line break of its own, so the break that
    // follows ends its line; without it the same break leaves an empty line before the question.
    const auto expected = [&] (int listed, int total, bool cut)
    {
        juce::String text = "The following audio files are not used in the project anymore:\n\n";
        for (int i = 0; i < listed; ++i)
            text << files[(size_t) i].getFullPathName() << "\n";
        if (cut)
            text << "etc...";
        return text + "\nDo you want to move " + juce::String (total) + " files to trash?";
    };

    // Files offered, files listed and whether "etc..." follows. At 11 the list has no mark, at 12
    // it has one, and at 13 twelve names are listed while the question still says 13.
    const std::tuple<int, int, bool> cases[] = { { 3, 3, false }, { 11, 11, false }, { 12, 12, true }, { 13, 12, true } };

    for (const auto& [count, listed, cut] : cases)
    {
        SCOPED_TRACE (count);
        prompter->asked.clear();
        container->offerToTrashFiles (std::vector<juce::File> (files.begin(), files.begin() + count));

        ASSERT_EQ (prompter->asked.size(), 1u);
        EXPECT_EQ (prompter->asked[0].first, "Redundant files found. Move files to trash?");
        EXPECT_EQ (prompter->asked[0].second, expected (listed, count, cut));
    }

    prompter->asked.clear();
    container->offerToTrashFiles ({});
    EXPECT_TRUE (prompter->asked.empty());
}

TEST_F (StoreFixture, AcceptedTrashMovesFilesAndReportsTheFirstFailure)
{
    auto prompter = std::make_shared<RecordingPrompter>();
    prompter->answer = true;
    auto container = containerAsking (prompter);
    const auto files = mediaFiles (3);

    const auto home = sandbox / "home";
    const auto trash = home.getChildFile (".local/share/Trash/files");
    // On Linux the trash is looked up below HOME and must already exist, otherwise moving a file
    // there fails.
    trash.createDirectory();

    {
        ScopedEnv homeDir ("HOME", home);
        // The file that does not exist comes first, to show that it neither stops the next one
        // from moving nor counts as a failure.
        container->offerToTrashFiles ({ media.getChildFile ("never-there.wav"), files[0] });
    }

    EXPECT_FALSE (files[0].exists());
    EXPECT_TRUE (trash.getChildFile (files[0].getFileName()).existsAsFile());
    EXPECT_TRUE (prompter->shown.empty());

    {
        // This home has no trash folder, so neither file can be moved. One message is shown for
        // both, and they stay in place.
        ScopedEnv homeDir ("HOME", sandbox / "no-trash-here");
        container->offerToTrashFiles ({ files[1], files[2] });
    }

    ASSERT_EQ (prompter->shown.size(), 1u);
    EXPECT_EQ (prompter->shown[0], std::make_pair (juce::String ("Error"), juce::String ("Moving files to trash failed.")));
    EXPECT_TRUE (files[1].existsAsFile());
    EXPECT_TRUE (files[2].existsAsFile());
}

TEST_F (StoreFixture, ScanOffersOnlyFilesNoResourceUses)
{
    auto prompter = std::make_shared<RecordingPrompter>();
    auto container = containerAsking (prompter);

    const auto used = audioFile (media.getChildFile ("used.wav"));
    const auto spare = textFile (media.getChildFile ("spare.wav"));
    // Added to this container directly, because resources of the document's container are unknown
    // to it. The null reader shows that a resource counts as a use even if its file was not
    // opened.
    container->addResource (juce::URL (used), nullptr, track, group, 0, 0);

    container->scanUnusedMedia (media);

    ASSERT_EQ (prompter->asked.size(), 1u);
    // The line break makes this match a complete listed path and not just the start of a longer
    // one.
    EXPECT_TRUE (prompter->asked[0].second.contains (spare.getFullPathName() + "\n"));
    EXPECT_FALSE (prompter->asked[0].second.contains (used.getFullPathName()));
    EXPECT_TRUE (prompter->asked[0].second.endsWith ("move 1 files to trash?"));
}

TEST_F (StoreFixture, DestructionDeletesOnlyAnOwnedTemporaryProject)
{
    // Returns a unique pointer, so reset() on the result runs the destructor at that very point.
    const auto makeContainer = [&] (bool owns)
    {
        auto c = std::make_unique<AudioResourceContainer> (nullptr, std::make_shared<juce::AudioFormatManager>(), nullptr,
                                                           doc.tempoProvider, doc.voiceSources, nullptr, doc.userPrompter);
        c->ownsTemporaryProjectFolder = owns;
        return c;
    };

    captureStdout ([] { ensureTempProjectFolder (false); });
    const auto temp = temporaryProjectFolder();
    ASSERT_TRUE (temp.isDirectory());

    // A container that is not the owner leaves both the folder and the shared path to it
    // untouched.
    makeContainer (false).reset();
    EXPECT_TRUE (temp.isDirectory());
    EXPECT_EQ (temporaryProjectFolder(), temp);

    makeContainer (true).reset();
    EXPECT_FALSE (temp.exists());
    EXPECT_EQ (temporaryProjectFolder(), juce::File());

    // A folder this process did not make (a restored orphan) is only forgotten.
    const auto orphan = sandbox / "temp-abc.torvex";
    textFile (orphan.getChildFile ("Autosave.json"), "{}");
    // Set directly and not through ensureTempProjectFolder. Ownership is true below, yet the files
    // survive, so the flag alone is not enough for deletion.
    temporaryProjectFolder() = orphan;

    makeContainer (true).reset();
    EXPECT_TRUE (orphan.getChildFile ("Autosave.json").existsAsFile());
    EXPECT_EQ (temporaryProjectFolder(), juce::File());
}
