#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct programrun {
    int status = -1; // the exit status, or -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// The built tools, or those named by TABTOOLS_TABCRAFT and TABTOOLS_TABGRAFT; a launcher named
// by TABTOOLS_LAUNCHER (an emulator, say) starts them when it is set.
std::string tabcraftprogram();
std::string tabgraftprogram();
bool launched();

// Runs the command in the current folder and waits for it; its output is collected through
// files in the folder given, and line ends are read as "\n" whatever the platform wrote.
programrun runprogram(const std::vector<std::string>& command, const std::filesystem::path& outputfolder);

// Runs one of the tools through the launcher, if there is one.
programrun runtool(const std::string& program, const std::filesystem::path& outputfolder,
                   const std::vector<std::string>& arguments = {});
