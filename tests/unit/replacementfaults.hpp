#pragma once

// What the tests of the pair's replacement with a platform call failing in-process share: the
// calls a row can make fail, tabcraft's job run with them, and the reasons as the C library says
// them.

#include "convertmapdata.hpp"
#include "faultseam.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"
#include "preparedfolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/xattr.h>
#endif

// The calls a row can make fail.
enum class seam {
    writeat,
    sync,
    renameoverat,
    exchangeat,
    renamenoreplaceat,
    removeat,
    linkat,
    syncfolder,
    openfolder,
    syncfilesystem
};

struct fault {
    seam call;
    failingcalls which;
    std::errc error;
};

injected inject(const fault& each);

// What a failed run leaves at the names: the old pair, the old pair marked unfinished, the new
// first table beside the old second one marked unfinished (with the old first one kept), the old
// first table moved aside beside the old second one marked unfinished, the new pair still
// marked, or the new pair.
enum class pairafter { old, oldmarked, mixedmarked, asidemarked, freshmarked, fresh };

// tabcraft's job on the standard names; what it throws, or "" where it succeeded, with the
// notices it gave and why the job was not done where it made the pair whole from its marker.
struct outcome {
    std::string failure;
    std::vector<std::string> notices;
    std::string unfinished; // where the pair was made whole from its marker instead
};

outcome runtabcraft();

// tabcraft's job with each fault injected, each of which it must meet.
outcome runwithfaults(const std::vector<fault>& faults);

// As the C library says them.
const std::string ioerror = std::make_error_code(std::errc::io_error).message();
const std::string nospace = std::make_error_code(std::errc::no_space_on_device).message();
const std::string notpermitted = std::make_error_code(std::errc::operation_not_permitted).message();

const std::string untilrun = " until a run of tabcraft in this folder goes through";

const fault exchangeunsupported{seam::exchangeat, {{1}, true}, std::errc::function_not_supported};
// A filesystem without hard links (FAT, some network ones).
const fault withouthardlinks{seam::linkat, {{1}, true}, std::errc::operation_not_permitted};
