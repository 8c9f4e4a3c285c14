#include "storage/JsonFiles.h"

#include "model/JsonRead.h"
#include "model/Streamable.h"
#include "storage/TemporaryFiles.h"

#include <stdexcept>

namespace torvex
{

bool writeJsonAtomically (const juce::File& target, const nlohmann::json& value, std::string& error)
{
    // The temporary never outlives the call, whatever happens below; one
    // left by a killed writer carries its process id for the next run.
    const auto temporaryFile = makeTemporarySibling (target);
    const juce::ScopeGuard removeTemporary { [&temporaryFile] { temporaryFile.deleteFile(); } };
    juce::int64 expectedSize = 0;

    {
        juce::FileOutputStream stream (temporaryFile, 0x8000);

        if (stream.failedToOpen())
        {
            error = "could not create " + temporaryFile.getFullPathName().toStdString();
            return false;
        }

        if (stream.getStatus().failed())
        {
            error = stream.getStatus().getErrorMessage().toStdString();
            return false;
        }

        const auto text = Streamable::toText (value);
        expectedSize = (juce::int64) text.size() + 1;
        const auto wrote = stream.write (text.data(), text.size()) && stream.writeByte (0);
        stream.flush(); // also syncs the bytes to the disk before the rename below

        if (! wrote || stream.getStatus().failed())
        {
            error = stream.getStatus().failed() ? stream.getStatus().getErrorMessage().toStdString()
                                                : "could not write " + temporaryFile.getFullPathName().toStdString();
            return false;
        }
    }

    // The stream's flush drops the result of a short write (a full disk, a
    // file size limit), so the length on disk is the only proof of a
    // complete file.
    if (temporaryFile.getSize() != expectedSize)
    {
        error = "could not write " + temporaryFile.getFullPathName().toStdString();
        return false;
    }

    if (! temporaryFile.replaceFileIn (target))
    {
        error = "could not replace " + target.getFullPathName().toStdString();
        return false;
    }

    return true;
}

nlohmann::json readJsonFile (const juce::File& file)
{
    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        throw std::runtime_error (stream.getStatus().getErrorMessage().toStdString());

    // Read through a buffer: the file stream alone would fetch the text one
    // byte per system call.
    juce::BufferedInputStream buffered (stream, 1 << 16);
    const auto text = buffered.readString();

    if (text.isEmpty())
        throw std::runtime_error ("empty project file");

    return parseJsonText (text.toStdString());
}

} // namespace torvex
