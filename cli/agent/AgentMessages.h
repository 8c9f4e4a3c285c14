#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

/** The agent link's formats: the "Host.json" marker a running Kestrolin
    writes into the project package it holds, and the three messages of a
    conversation (the host's hello, the client's command, the host's result).
    The client and the host touch the formats only through these functions.

    Every function is stateless and may run on any thread; the marker
    functions do blocking file input and output on their caller's thread. */
namespace torvex::cli::agent
{

inline constexpr int kProtocolVersion = 1;
inline constexpr const char* kProductName = "Kestrolin";
inline constexpr const char* kApplicationVersion = "1.6.4";
inline constexpr const char* kMarkerFileName = "Host.json";
inline constexpr const char* kRoutingSwitch = "KESTROLIN_AGENT_ROUTING";
inline constexpr const char* kLoopbackAddress = "127.0.0.1";
/** The first four bytes of every frame, little-endian on the wire. */
inline constexpr std::uint32_t kFrameMagic = 0xF2B49E2C;
/** Bytes of a publication's token, written as twice as many hex digits. */
inline constexpr int kTokenBytes = 32;

/** A valid marker of a live instance. */
struct HostMarker
{
    int protocol = 0;
    int pid = 0;
    int port = 0;
    juce::File project;
    /** The publication's token (64 hex digits); empty when the marker has none. */
    std::string token;
};

/** The project's folder when the path is an existing directory, else its parent. */
juce::File packageDirectoryOf (const juce::File& project);
/** The package directory's full path without trailing "/" or "\"; the form
    in which the marker and the messages name a project, compared byte for byte. */
juce::String packagePathOf (const juce::File& project);
/** "Host.json" in the package directory of the project. */
juce::File hostMarkerFile (const juce::File& project);

/** A fresh publication token: kTokenBytes from the kernel's random source
    as lower-case hex digits; empty when the source fails. */
std::string makeAgentToken();
/** Compares two tokens in time that depends only on their lengths. */
bool tokensEqual (const std::string& a, const std::string& b);

/** Writes this process's marker for the project, port and token: compact
    JSON with sorted keys and no line end, mode 0600, through a temporary
    file created exclusively (never following a link) that then replaces
    "Host.json" in one step. False when the package directory does not exist
    or any step fails; no text is produced. */
bool writeHostMarker (const juce::File& project, int port, const std::string& token);

/** The marker of a live instance holding the project, or nothing: no file,
    unreadable, bad JSON, a member of the wrong type, another product, port
    or pid not positive, or a dead process. Never deletes or rewrites it.

    The marker is trusted only when opening it without following a link
    shows a regular file owned by this user with neither the group nor the
    others allowed to write; otherwise it counts as absent and, when
    whyIgnored is given, that receives one line saying why (it stays empty
    for the ordinary reasons above). */
std::optional<HostMarker> readHostMarker (const juce::File& project, std::string* whyIgnored = nullptr);

/** Deletes the project's marker; failures are ignored. */
void removeHostMarker (const juce::File& project);

/** True exactly when KESTROLIN_AGENT_ROUTING is the one-character text "0". */
bool isRoutingDisabled();

nlohmann::json makeHello (const juce::File& project, int hostPid);
/** The command; "token" carries the publication's token read from the marker. */
nlohmann::json makeCommand (const juce::File& project, const juce::File& cwd, const juce::StringArray& argv,
                            const std::string& token);
nlohmann::json makeResult (int exitCode, const nlohmann::json& envelope, const juce::StringArray& log);

/** The client's acceptance rule for a hello from the host of the project. */
bool isCompatibleHello (const nlohmann::json& hello, const juce::File& project);

/** The payload of a frame: the message as compact UTF-8 JSON. */
juce::MemoryBlock toMessage (const nlohmann::json& message);
/** Decodes a payload; false (out untouched) when it is no JSON, true when
    it is a JSON object (out holds any parsed value). */
bool parseMessage (const juce::MemoryBlock& payload, nlohmann::json& out);

// Reading members ----------------------------------------------------------------

/** Outcome of reading one typed member. */
enum class MemberRead
{
    absent,
    ok,
    wrongType
};

/** A 32-bit integer member: a JSON integer (cut to 32 bits as the JSON
    library converts), a floating-point number cut to its integer part, a
    boolean as 0 or 1. Anything else is the wrong type. */
MemberRead readIntMember (const nlohmann::json& object, const char* key, int& value);
MemberRead readStringMember (const nlohmann::json& object, const char* key, std::string& value);

/** The loose reading of "argv" and "log": for an array its string entries in
    order, for an object its string values in key order, for a string that
    string alone, else nothing. An absent member gives an empty list. */
juce::StringArray readStringList (const nlohmann::json& object, const char* key);

} // namespace torvex::cli::agent
