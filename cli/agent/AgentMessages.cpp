/*
 * Builds, publishes and checks the JSON through which a host and its client find and talk to each
 * other. The host's token, port and pid go out through writeHostMarker and come back through
 * readHostMarker; hello, command and result are built as JSON objects, turned into bytes by
 * toMessage and back by parseMessage. Every project name passes through packagePathOf, so a change
 * there alters the marker, the messages and the hello check together. The typed readers set the
 * caller's variable only when they return ok, so the value it held before decides what an absent
 * member means.
 */
#include "cli/agent/AgentMessages.h"

#include "storage/ProjectFileStore.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvex::cli::agent
{

namespace
{
    /** Repeats a read or write call (given the bytes moved so far) until all
        the bytes have moved, retrying after signals; the count moved, short
        at the end of a file or on an error. */
    template <typename Call>
    std::size_t moveAll (std::size_t bytes, Call&& call)
    {
        std::size_t moved = 0;

        while (moved < bytes)
        {
            const auto result = call (moved);

            // errno means something only after a negative result, so the sign is tested first.
            if (result < 0 && errno == EINTR)
                continue;

            // A result of zero must end the loop too: at the end of a file every further read
            // gives zero and the loop would spin.
            if (result <= 0)
                break;

            moved += (std::size_t) result;
        }

        return moved;
    }

    // A short count from moveAll means an error stopped the writing, so anything below the full
    // size counts as failure.
    bool writeAll (int handle, const std::string& text)
    {
        return moveAll (text.size(), [&] (std::size_t moved)
                        { return ::write (handle, text.data() + moved, text.size() - moved); })
               == text.size();
    }

    /** The marker's text, when the file is one this user alone can have
        written; otherwise nothing, with the reason when it is a trust
        problem rather than a missing file. */
    std::optional<std::string> readTrustedText (const juce::File& marker, std::string& whyIgnored)
    {
        const auto path = marker.getFullPathName().toStdString();
        // O_NOFOLLOW makes a link in the last path component fail with ELOOP, which gets its own
        // message below. O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO
        // without a writer.
        const auto handle = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);

        if (handle < 0)
        {
            if (errno == ELOOP)
                whyIgnored = "ignoring " + path + ": it is a symbolic link";

            return std::nullopt;
        }

        // The checks use the open descriptor and not the path, so they describe the very file that
        // is read afterwards, even if the name is replaced in between.
        struct stat status {};
        std::optional<std::string> text;

        if (::fstat (handle, &status) != 0 || ! S_ISREG (status.st_mode))
            whyIgnored = "ignoring " + path + ": it is not a regular file";
        else if (status.st_uid != ::geteuid())
            whyIgnored = "ignoring " + path + ": it belongs to another user";
        else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            whyIgnored = "ignoring " + path + ": other users may write it";
        else if (status.st_size <= 64 * 1024)
        {
            // Only files up to 65536 bytes get here; a larger one leaves text empty and gives no
            // reason.
            std::string bytes ((std::size_t) status.st_size, '\0');
            // The second resize cuts the buffer to what was really read, in case the file shrank
            // after fstat or a read failed.
            bytes.resize (moveAll (bytes.size(), [&] (std::size_t moved)
                                   { return ::read (handle, bytes.data() + moved, bytes.size() - moved); }));
            text = std::move (bytes);
        }

        ::close (handle);
        return text;
    }

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
}

juce::File packageDirectoryOf (const juce::File& project)
{
    return project.isDirectory() ? project : project.getParentDirectory();
}

juce::String packagePathOf (const juce::File& project)
{
    // The root directory "/" comes out of the loop below as an empty string.
    auto path = packageDirectoryOf (project).getFullPathName();

    while (path.endsWithChar ('/') || path.endsWithChar ('\\'))
        path = path.dropLastCharacters (1);

    return path;
}

juce::File hostMarkerFile (const juce::File& project)
{
    return packageDirectoryOf (project).getChildFile (kMarkerFileName);
}

std::string makeAgentToken()
{
    unsigned char bytes[kTokenBytes] {};

    // getrandom may deliver fewer bytes than asked or be interrupted, so moveAll collects them. A
    // partly filled array is never turned into a token.
    if (moveAll (sizeof (bytes), [&] (std::size_t moved) { return ::getrandom (bytes + moved, sizeof (bytes) - moved, 0); })
        != sizeof (bytes))
        return {};

    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve (2 * sizeof (bytes));

    // The high half of the byte comes first: 0xa7 gives 'a' (10) and then '7'.
    for (const auto byte : bytes)
    {
        token.push_back (digits[byte >> 4]);
        token.push_back (digits[byte & 0x0f]);
    }

    return token;
}

bool tokensEqual (const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;

    // Differing bits pile up here and are never cleared, so the loop has no early exit that would
    // show where the first mismatch is. For 'a' against 'b', 0x61 ^ 0x62 adds 0x03, and the result
    // stays non-zero to the end. Two empty strings compare equal.
    unsigned char difference = 0;

    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);

    return difference == 0;
}

bool writeHostMarker (const juce::File& project, int port, const std::string& token)
{
    const auto directory = packageDirectoryOf (project);

    if (! directory.isDirectory())
        return false;

    const nlohmann::json marker { { "app", kProductName },
                                  { "pid", (int) ::getpid() },
                                  { "port", port },
                                  { "project", packagePathOf (project).toStdString() },
                                  { "protocol", kProtocolVersion },
                                  { "token", token } };

    const auto target = directory.getChildFile (kMarkerFileName).getFullPathName().toStdString();
    // The temporary file lies in the target's own directory because rename replaces a file in one
    // step only within one file system. Process id and random number keep writers from sharing a
    // name, and O_EXCL below refuses one that exists.
    const auto temporary = directory.getChildFile (".Host.json." + juce::String ((int) ::getpid()) + "."
                                                   + juce::String::toHexString (juce::Random().nextInt64()))
                               .getFullPathName()
                               .toStdString();

    const auto handle = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (handle < 0)
        return false;

    // The data is forced to disk before the rename, so that "Host.json" does not come to name a
    // file whose contents could still be lost in a crash.
    const auto written = writeAll (handle, marker.dump()) && ::fsync (handle) == 0;

    // close stands first so that it runs whatever happened before; rename is reached only after a
    // complete write and a good close. Until then an older marker stays in place, and on failure
    // just the temporary file is removed.
    if (::close (handle) != 0 || ! written || ::rename (temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink (temporary.c_str());
        return false;
    }

    return true;
}

std::optional<HostMarker> readHostMarker (const juce::File& project, std::string* whyIgnored)
{
    std::string why;
    const auto text = readTrustedText (hostMarkerFile (project), why);

    // Assigned on success as well, which clears any text the caller's string held before.
    if (whyIgnored != nullptr)
        *whyIgnored = why;

    if (! text)
        return std::nullopt;

    // With exceptions switched off, bad JSON gives a discarded value, which is not an object and
    // so fails the next test.
    const auto value = nlohmann::json::parse (*text, nullptr, false);

    if (! value.is_object())
        return std::nullopt;

    HostMarker marker;
    std::string app, path;

    // Only a wrong type is refused here. An absent port or pid stays 0 and is turned down below,
    // while an absent protocol stays 0 and is handed to the caller.
    for (const auto& [key, target] : { std::pair { "protocol", &marker.protocol }, std::pair { "pid", &marker.pid },
                                       std::pair { "port", &marker.port } })
        if (readIntMember (value, key, *target) == MemberRead::wrongType)
            return std::nullopt;

    for (const auto& [key, target] : { std::pair { "app", &app }, std::pair { "project", &path },
                                       std::pair { "token", &marker.token } })
        if (readStringMember (value, key, *target) == MemberRead::wrongType)
            return std::nullopt;

    // The sign of the pid is tested before isProcessAlive is called, so that function sees
    // positive numbers only.
    if (app != kProductName || marker.port < 1 || marker.pid <= 0 || ! isProcessAlive (marker.pid))
        return std::nullopt;

    // juce::File expects an absolute path, so any other text gives an empty File instead. The
    // project is passed on as the marker states it and is not compared with the argument.
    marker.project = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    return marker;
}

void removeHostMarker (const juce::File& project)
{
    hostMarkerFile (project).deleteFile();
}

bool isRoutingDisabled()
{
    // The comparison is with the exact text, so values such as "00" or "false" leave routing on.
    return juce::SystemStats::getEnvironmentVariable (kRoutingSwitch, {}) == "0";
}

// The project is sent in the packagePathOf form because isCompatibleHello compares that text byte
// for byte.
nlohmann::json makeHello (const juce::File& project, int hostPid)
{
    return { { "app", kProductName },
             { "appVersion", kApplicationVersion },
             { "hostPid", hostPid },
             { "kind", "hello" },
             { "project", packagePathOf (project).toStdString() },
             { "protocol", kProtocolVersion } };
}

namespace
{
    nlohmann::json stringArray (const juce::StringArray& strings)
    {
        // Starting from an explicit array makes an empty list come out as [] and not as null.
        auto array = nlohmann::json::array();

        for (const auto& text : strings)
            array.push_back (text.toStdString());

        return array;
    }
}

nlohmann::json makeCommand (const juce::File& project, const juce::File& cwd, const juce::StringArray& argv,
                            const std::string& token)
{
    return { { "argv", stringArray (argv) },
             { "cwd", cwd.getFullPathName().toStdString() },
             { "kind", "command" },
             { "project", packagePathOf (project).toStdString() },
             { "protocol", kProtocolVersion },
             { "token", token } };
}

nlohmann::json makeResult (int exitCode, const nlohmann::json& envelope, const juce::StringArray& log)
{
    return { { "envelope", envelope },
             { "exitCode", exitCode },
             { "kind", "result" },
             { "log", stringArray (log) },
             { "protocol", kProtocolVersion } };
}

bool isCompatibleHello (const nlohmann::json& hello, const juce::File& project)
{
    if (! hello.is_object())
        return false;

    std::string kind, app, path;
    int protocol = 0;

    // Absent members pass this step. A missing kind, app or project keeps its empty text for the
    // comparison below, whereas a missing protocol counts as 0 and is accepted.
    if (readStringMember (hello, "kind", kind) == MemberRead::wrongType
        || readStringMember (hello, "app", app) == MemberRead::wrongType
        || readStringMember (hello, "project", path) == MemberRead::wrongType
        || readIntMember (hello, "protocol", protocol) == MemberRead::wrongType)
        return false;

    // The client accepts its own protocol number or a lower one: with kProtocolVersion at 1, a
    // host that says 1 passes and one that says 2 is refused.
    return kind == "hello" && app == kProductName && protocol <= kProtocolVersion
           && path == packagePathOf (project).toStdString();
}

juce::MemoryBlock toMessage (const nlohmann::json& message)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8. With the library's default
    // handler, dump would throw on such text.
    const auto text = message.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return { text.data(), text.size() };
}

bool parseMessage (const juce::MemoryBlock& payload, nlohmann::json& out)
{
    const auto* begin = static_cast<const char*> (payload.getData());
    auto parsed = nlohmann::json::parse (begin, begin + payload.getSize(), nullptr, false);

    if (parsed.is_discarded())
        return false;

    // The value is moved out before its kind is checked, so a payload such as [1] overwrites out
    // although the function returns false.
    out = std::move (parsed);
    return out.is_object();
}

MemberRead readIntMember (const nlohmann::json& object, const char* key, int& value)
{
    // On a value that is not an object, find returns end(), so the member counts as absent.
    const auto found = object.find (key);

    if (found == object.end())
        return MemberRead::absent;

    if (found->is_boolean())
        value = found->get<bool>() ? 1 : 0;
    else if (found->is_number_integer())
        value = (int) found->get<std::int64_t>();
    else if (found->is_number_float())
    {
        const auto number = found->get<double>();

        // Each bound lies one past the int range because the cast drops the fraction: 2147483647.9
        // becomes 2147483647 and fits, 2147483648.0 does not. Casting a number outside the range
        // would be undefined behaviour, and the negated form also refuses NaN.
        if (! (number > -2147483649.0 && number < 2147483648.0))
            return MemberRead::wrongType;

        value = (int) number;
    }
    else
        return MemberRead::wrongType;

    return MemberRead::ok;
}

MemberRead readStringMember (const nlohmann::json& object, const char* key, std::string& value)
{
    const auto found = object.find (key);

    if (found == object.end())
        return MemberRead::absent;

    if (! found->is_string())
        return MemberRead::wrongType;

    value = found->get<std::string>();
    return MemberRead::ok;
}

juce::StringArray readStringList (const nlohmann::json& object, const char* key)
{
    juce::StringArray list;
    const auto found = object.find (key);

    if (found == object.end())
        return list;

    if (found->is_string())
    {
        list.add (fromUtf8 (found->get_ref<const std::string&>()));
        return list;
    }

    // Entries that are not strings are skipped without a trace, so ["a", 3, "b"] gives "a" and
    // "b", and positions in the list may differ from those in the JSON.
    if (found->is_array() || found->is_object())
        for (const auto& entry : *found)
            if (entry.is_string())
                list.add (fromUtf8 (entry.get_ref<const std::string&>()));

    return list;
}

} // namespace torvex::cli::agent
