// A Windows test helper, built with the tools and never installed: shows the attributes that
// Windows keeps for each file, as Explorer and "dir" go by them, one line each: "hidden",
// "read-only", both or "shown", a space, then the path as given.
//
// usage: fileattributes PATH...

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    int status = 0;
    for (int at = 1; at < argc; ++at) {
        const DWORD attributes = GetFileAttributesA(argv[at]);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            std::printf("missing %s\n", argv[at]);
            status = 1;
            continue;
        }
        const bool hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        const bool readonly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        std::printf("%s %s\n",
                    hidden && readonly ? "hidden,read-only"
                    : hidden           ? "hidden"
                    : readonly         ? "read-only"
                                       : "shown",
                    argv[at]);
    }
    return status;
}
