/* The least a program does for tabcraft's job, beside which the benchmark measures tabcraft: read
 * maps.dat, make both tables, and for each write a temporary, sync it and rename it into place;
 * then sync the folder once. No lock, no marker, no old tables kept, no attributes carried, no
 * check of any name: a crash between the two renames leaves a mixed pair, which tabcraft never
 * does. */

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { sourcerecord = 200, tablerecord = 197, records = 95, field = 64, fieldlength = 4 };

static int fail(const char* what)
{
    perror(what);
    return 1;
}

static void maketable(const unsigned char* source, unsigned char* table, int reversed)
{
    for (int record = 0; record < records; ++record) {
        unsigned char* to = table + record * tablerecord;
        memcpy(to, source + record * sourcerecord, tablerecord);
        for (int at = 0; reversed && at < fieldlength / 2; ++at) {
            const unsigned char byte = to[field + at];
            to[field + at] = to[field + fieldlength - 1 - at];
            to[field + fieldlength - 1 - at] = byte;
        }
    }
}

static int replace(const char* name, const char* temporary, const unsigned char* table)
{
    const int file = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0 || pwrite(file, table, (size_t)records * tablerecord, 0) != records * tablerecord ||
        fsync(file) != 0 || close(file) != 0) {
        return fail(temporary);
    }
    return rename(temporary, name) == 0 ? 0 : fail(name);
}

int main(void)
{
    static unsigned char source[sourcerecord * records];
    static unsigned char table0[tablerecord * records];
    static unsigned char table1[tablerecord * records];
    const int in = open("maps.dat", O_RDONLY | O_CLOEXEC);
    if (in < 0 || read(in, source, sizeof source) != (ssize_t)sizeof source || close(in) != 0) {
        return fail("maps.dat");
    }
    maketable(source, table0, 1);
    maketable(source, table1, 0);
    if (replace("maps.dat.mac.0", ".maps.dat.mac.0.tmp", table0) != 0 ||
        replace("maps.dat.mac.1", ".maps.dat.mac.1.tmp", table1) != 0) {
        return 1;
    }
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || fsync(folder) != 0 || close(folder) != 0) {
        return fail(".");
    }
    return 0;
}
