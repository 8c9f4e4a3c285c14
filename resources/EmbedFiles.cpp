// Compiles files into C++ so that the program carries them in its
// executable. Run by the build; its output lives in the build tree and is
// never committed.
//
//   kestrolin_embed_files <namespace> <output folder> <file>...
//
// writes, for the namespace N:
//   N.h      one "extern const char identifier[]" and "identifierSize" per
//            file, and the two lookups getNamedResource and
//            getSourceFileName;
//   N.cpp    the lookups;
//   N_<i>.cpp the bytes of the i-th file (from 0), so that the files
//            compile in parallel and a changed file recompiles alone.
//
// A file's identifier is its file name with "." turned into "_", letters,
// digits and "_" kept and every other character dropped. The lookup hashes
// the identifier (h = 31 h + byte, unsigned, from 0) into a switch and then
// compares the text itself, so that a text that only shares a hash finds
// nothing. Identifiers that are empty, start with a digit, repeat, or share
// a hash stop the build: each of them would make a lookup ambiguous.
//
// Plain C++ on purpose: the build runs it before anything else is compiled.

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // Bytes per line of string literal in the data files.
    constexpr size_t bytesPerLine = 32;

    struct Resource
    {
        fs::path path;
        std::string fileName;
        std::string identifier;
        std::uint32_t hash = 0;
        std::vector<char> bytes;
    };

    std::string makeIdentifier (const std::string& fileName)
    {
        std::string identifier;

        for (const auto c : fileName)
        {
            if (c == '.')
                identifier += '_';
            else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                identifier += c;
        }

        return identifier;
    }

    std::uint32_t hashIdentifier (const std::string& identifier)
    {
        std::uint32_t hash = 0;

        for (const auto c : identifier)
            hash = 31u * hash + static_cast<unsigned char> (c);

        return hash;
    }

    /** A C++ string literal holding the text exactly, every byte that is not
        a plain printable character written as an octal escape. */
    std::string quoted (const std::string& text)
    {
        std::ostringstream out;
        out << '"';

        for (const auto c : text)
        {
            const auto byte = static_cast<unsigned char> (c);

            if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?')
            {
                out << c;
            }
            else
            {
                const char digits[] = { '\\', char ('0' + ((byte >> 6) & 7)), char ('0' + ((byte >> 3) & 7)), char ('0' + (byte & 7)), 0 };
                out << digits;
            }
        }

        out << '"';
        return out.str();
    }

    bool readResource (Resource& resource)
    {
        std::ifstream in (resource.path, std::ios::binary);

        if (! in)
            return false;

        resource.bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
        return ! in.bad();
    }

    bool writeFile (const fs::path& path, const std::string& text)
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();

        if (! out)
        {
            std::cerr << "cannot write " << path << std::endl;
            return false;
        }

        return true;
    }

    const char* generatedNotice = "// Made by the build from the files it embeds (resources/EmbedFiles.cpp).\n";

    std::string makeHeader (const std::string& space, const std::vector<Resource>& resources)
    {
        std::ostringstream out;
        out << generatedNotice
            << "#pragma once\n\n"
            << "namespace " << space << "\n{\n";

        for (const auto& r : resources)
            out << "    /** The bytes of " << r.fileName << ", followed by one zero byte. */\n"
                << "    extern const char " << r.identifier << "[];\n"
                << "    /** The size of " << r.fileName << " in bytes, without the zero byte. */\n"
                << "    constexpr int " << r.identifier << "Size = " << r.bytes.size() << ";\n\n";

        out << "    /** The bytes of the resource whose identifier is the text, with their\n"
            << "        size in dataSizeInBytes; null and 0 for a null text or an identifier\n"
            << "        outside this set. */\n"
            << "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n\n"
            << "    /** The file name the resource with that identifier was made from, or\n"
            << "        null for a null text or an identifier outside this set. */\n"
            << "    const char* getSourceFileName (const char* resourceNameUTF8);\n"
            << "}\n";
        return out.str();
    }

    std::string makeLookups (const std::string& space, const std::vector<Resource>& resources)
    {
        std::ostringstream out;
        out << generatedNotice
            << "#include \"" << space << ".h\"\n\n"
            << "#include <cstdint>\n#include <cstring>\n\n"
            << "namespace " << space << "\n{\n\n"
            << "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)\n{\n"
            << "    if (resourceNameUTF8 != nullptr)\n    {\n"
            << "        std::uint32_t hash = 0;\n\n"
            << "        for (auto* c = resourceNameUTF8; *c != 0; ++c)\n"
            << "            hash = 31u * hash + static_cast<unsigned char> (*c);\n\n"
            << "        switch (hash)\n        {\n";

        for (const auto& r : resources)
            out << "            case " << r.hash << "u:\n"
                << "                if (std::strcmp (resourceNameUTF8, " << quoted (r.identifier) << ") == 0)\n"
                << "                {\n"
                << "                    dataSizeInBytes = " << r.identifier << "Size;\n"
                << "                    return " << r.identifier << ";\n"
                << "                }\n"
                << "                break;\n";

        out << "            default:\n                break;\n"
            << "        }\n    }\n\n"
            << "    dataSizeInBytes = 0;\n"
            << "    return nullptr;\n}\n\n"
            << "const char* getSourceFileName (const char* resourceNameUTF8)\n{\n"
            << "    if (resourceNameUTF8 == nullptr)\n        return nullptr;\n\n";

        for (const auto& r : resources)
            out << "    if (std::strcmp (resourceNameUTF8, " << quoted (r.identifier) << ") == 0)\n"
                << "        return " << quoted (r.fileName) << ";\n\n";

        out << "    return nullptr;\n}\n\n}\n";
        return out.str();
    }

    std::string makeData (const std::string& space, const Resource& resource)
    {
        static const char hexDigits[] = "0123456789abcdef";

        std::string out = generatedNotice;
        out += "#include \"" + space + ".h\"\n\n";
        out += "namespace " + space + "\n{\n\n";
        out += "// " + resource.fileName + "\n";
        out += "const char " + resource.identifier + "[] =\n";

        // Every byte as a two-digit hex escape: the next character is always
        // a backslash or a quote, so no escape runs on into the following
        // byte. The literal's own terminating zero is the trailing zero byte.
        const auto& bytes = resource.bytes;
        out.reserve (out.size() + bytes.size() * 4 + (bytes.size() / bytesPerLine + 1) * 4 + 64);

        if (bytes.empty())
            out += "\"\"\n";

        for (size_t start = 0; start < bytes.size(); start += bytesPerLine)
        {
            out += '"';

            for (size_t i = start; i < bytes.size() && i < start + bytesPerLine; ++i)
            {
                const auto byte = static_cast<unsigned char> (bytes[i]);
                out += '\\';
                out += 'x';
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 15];
            }

            out += "\"\n";
        }

        out += ";\n\n}\n";
        return out;
    }

    bool checkIdentifiers (const std::vector<Resource>& resources)
    {
        std::set<std::string> identifiers;
        std::set<std::uint32_t> hashes;
        auto ok = true;

        for (const auto& r : resources)
        {
            if (r.identifier.empty() || (r.identifier[0] >= '0' && r.identifier[0] <= '9'))
            {
                std::cerr << "the file name " << r.fileName << " makes no usable identifier" << std::endl;
                ok = false;
            }
            else if (! identifiers.insert (r.identifier).second)
            {
                std::cerr << "two files make the identifier " << r.identifier << std::endl;
                ok = false;
            }
            else if (! hashes.insert (r.hash).second)
            {
                std::cerr << "the identifier " << r.identifier << " shares its hash with another one" << std::endl;
                ok = false;
            }
        }

        return ok;
    }
}

int main (int argc, char* argv[])
{
    if (argc < 4)
    {
        std::cerr << "usage: kestrolin_embed_files <namespace> <output folder> <file>..." << std::endl;
        return 2;
    }

    const std::string space = argv[1];
    const fs::path folder = argv[2];
    std::vector<Resource> resources;

    for (int i = 3; i < argc; ++i)
    {
        Resource resource;
        resource.path = argv[i];
        resource.fileName = resource.path.filename().string();
        resource.identifier = makeIdentifier (resource.fileName);
        resource.hash = hashIdentifier (resource.identifier);

        if (! readResource (resource))
        {
            std::cerr << "cannot read " << resource.path << std::endl;
            return 1;
        }

        if (resource.bytes.size() > static_cast<size_t> (INT_MAX))
        {
            std::cerr << resource.path << " is too large to embed" << std::endl;
            return 1;
        }

        resources.push_back (std::move (resource));
    }

    if (! checkIdentifiers (resources))
        return 1;

    std::error_code error;
    fs::create_directories (folder, error);

    if (error)
    {
        std::cerr << "cannot make the folder " << folder << ": " << error.message() << std::endl;
        return 1;
    }

    if (! writeFile (folder / (space + ".h"), makeHeader (space, resources))
        || ! writeFile (folder / (space + ".cpp"), makeLookups (space, resources)))
        return 1;

    for (size_t i = 0; i < resources.size(); ++i)
        if (! writeFile (folder / (space + "_" + std::to_string (i) + ".cpp"), makeData (space, resources[i])))
            return 1;

    return 0;
}
