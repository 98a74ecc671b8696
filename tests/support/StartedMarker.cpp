// A native program for the launcher's tests: once started it leaves
// "<the path it was started as>.started", holding its argument count, so a
// test sees that an ELF file really ran and how.
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string marker = std::string(argv[0]) + ".started";
    // Renamed into place: once it is there, it is whole.
    const std::string part = marker + ".part";
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr) return 1;
    std::fprintf(file, "%d\n", argc);
    if (std::fclose(file) != 0) return 1;
    return std::rename(part.c_str(), marker.c_str()) == 0 ? 0 : 1;
}
