#pragma once

// What the tests that run the built programs whole share: their includes and a few helpers.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "runprogram.hpp"
#include "preparedfolders.hpp"
#include "testfolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

// Reads a stretch of a file too large to read whole.
inline bytes readstretch(const std::string& path, std::uint64_t offset, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    bytes stretch(length);
    in.read(reinterpret_cast<char*>(stretch.data()), static_cast<std::streamsize>(length));
    stretch.resize(static_cast<std::size_t>(in.gcount()));
    return stretch;
}

inline const char* posixonly() { return "links, FIFOs and device nodes are POSIX fixtures"; }

// A message that names the test's folder, written "{here}", as the tool gives it, and the step
// it adds where a file is missing: "{findmapsdat}", "{findtarvolen}", "{maketables}".
inline std::string withhere(const std::string& message)
{
    const std::pair<std::string, std::string> fields[] = {
        {"{here}", pathfortool(std::filesystem::current_path())},
        {"{findmapsdat}", " (" + workelsewhere("tabcraft", "maps.dat") + ")"},
        {"{findtarvolen}", " (" + workelsewhere("tabgraft", "Tarvolen") + ")"},
        {"{maketables}", " (" + std::string(maketablesfirst) + ")"},
    };
    std::string text = message;
    for (const auto& [field, value] : fields) {
        const std::size_t at = text.find(field);
        if (at != std::string::npos) {
            text.replace(at, field.size(), value);
        }
    }
    return text;
}
