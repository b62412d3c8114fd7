// make_claude_tree: writes a generated tree of Claude Code transcripts
// (<root>/projects/...) of about the size asked, for scripts/screenshot to
// show the application while the manager reads a large history.
// Usage: make_claude_tree <root> <megabytes> [seed]

#include "claude_tree.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <root> <megabytes> [seed]\n", argv[0]);
        return 2;
    }
    velmora::testing::ClaudeTreeSpec spec;
    spec.root = argv[1];
    spec.targetBytes = std::int64_t{std::atoi(argv[2])} << 20;
    if (argc > 3) spec.seed = std::strtoull(argv[3], nullptr, 10);
    if (spec.targetBytes <= 0) {
        std::fprintf(stderr, "the size must be a positive number of megabytes\n");
        return 2;
    }
    const velmora::testing::ClaudeTree tree = velmora::testing::generateClaudeTree(spec);
    std::printf("%d files, %lld bytes\n", tree.files, static_cast<long long>(tree.bytes));
    return 0;
}
