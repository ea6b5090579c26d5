// tokenize --tokenizer FILE: reads text on standard input and prints the token
// ids of each line (without its line feed), space-separated, one line a line.
// For checking the tokenizer against other implementations from outside.

#include "ml/qwen3_tokenizer.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tokenizer" && i + 1 < argc) path = argv[++i];
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: tokenize --tokenizer tokenizer.json < text\n");
        return 2;
    }
    std::string error;
    const auto tokenizer = orvane::Qwen3Tokenizer::load(path, &error);
    if (!tokenizer) {
        std::fprintf(stderr, "tokenize: %s\n", error.c_str());
        return 1;
    }
    std::ios::sync_with_stdio(false);
    std::string line, out;
    while (std::getline(std::cin, line)) {
        out.clear();
        for (int id : tokenizer->encode(line)) {
            if (!out.empty()) out.push_back(' ');
            out += std::to_string(id);
        }
        out.push_back('\n');
        std::cout << out;
    }
    return 0;
}
