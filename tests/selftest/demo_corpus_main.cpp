// Writes the demo corpus into a folder: demo_corpus OUTDIR (scripts/screenshots).

#include "demo_corpus.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_corpus OUTDIR\n");
        return 2;
    }
    const auto failed = orvane::test::writeDemoCorpus(argv[1]);
    for (const auto& path : failed) std::fprintf(stderr, "demo_corpus: could not make %s\n", path.c_str());
    std::printf("demo_corpus: %zu of %zu files in %s\n", orvane::test::demoFiles().size() - failed.size(),
                orvane::test::demoFiles().size(), argv[1]);
    // The exit status stays 0 when some files could not be made, so a caller learns of them from
    // stderr and the count; a wrong argument count gives 2.
    return 0;
}
