// history_read FILE: prints the entries load_history returns for FILE,
// written in the history.json format ("[]" when empty or unusable).
#include <cstdio>
#include <string>

#include "history/history.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_read FILE\n");
        return 2;
    }
    std::string out = vantrel::format_history(vantrel::read_history_file(argv[1]));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
