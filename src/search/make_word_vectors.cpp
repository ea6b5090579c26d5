// Makes the word vectors the built-in embedder reads (WordVectors) from an
// English WordNet database, when the program is built:
//   orvane_make_word_vectors WORDNET_FOLDER OUTPUT_FILE
// The same database gives the same file.
#include "search/word_vectors.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WORDNET_FOLDER OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const auto vectors = orvane::WordVectors::build(folder);
    if (!vectors) {
        std::fprintf(stderr, "%s: no English WordNet database in %s\n", argv[0], folder.c_str());
        return 1;
    }
    std::string error;
    if (!vectors->save(argv[2], &error)) {
        std::fprintf(stderr, "%s: %s could not be written: %s\n", argv[0], argv[2], error.c_str());
        return 1;
    }
    std::printf("%zu word stems, %s\n", vectors->stemCount(), vectors->version().c_str());
    return 0;
}
