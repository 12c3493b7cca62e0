/*
 * Checks the bookkeeping of a translation context: the lists it fills, the indexes its
 * registration calls give out and what they refuse. A dependency has to be registered before its
 * events, because an event names its dependency by position in the list, while imports and
 * callbacks take their indexes as given. Each test builds its own context, so no state passes
 * between them. The last tests cover the small index list kept by address and the flag queries of
 * replacements and hooks.
 */
#include <gtest/gtest.h>

#include "n64tavric/code_context.h"

namespace {

using namespace N64Tavric;

TEST(CodeContext, StartsEmpty) {
    const CodeContext ctx;
    EXPECT_TRUE(ctx.sections.empty());
    EXPECT_TRUE(ctx.functions.empty());
    EXPECT_TRUE(ctx.dependencies.empty());
    EXPECT_TRUE(ctx.events.empty());
    EXPECT_FALSE(ctx.call_through_lookup);
}

TEST(CodeContext, DependenciesAreRegisteredOnce) {
    CodeContext ctx;
    EXPECT_TRUE(ctx.register_dependency("first"));
    EXPECT_TRUE(ctx.register_dependency("second"));
    EXPECT_FALSE(ctx.register_dependency("first"));
    EXPECT_EQ(ctx.dependencies, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ctx.dependency_index_of.size(), 2u);
    EXPECT_EQ(ctx.dependency_index_of.at("first"), 0u);
    EXPECT_EQ(ctx.dependency_index_of.at("second"), 1u);
    // Each dependency gets its own event table on registration, so there are two here before any
    // event exists.
    EXPECT_EQ(ctx.dependency_event_index_of.size(), 2u);
}

TEST(CodeContext, DependencyEventsMergePerDependency) {
    CodeContext ctx;
    ctx.register_dependency("a");
    ctx.register_dependency("b");
    // Starting from 99, a value no call here gives out, shows that the index was really written,
    // even when it is 0.
    uint64_t first = 99;
    uint64_t again = 99;
    uint64_t other_dependency = 99;
    EXPECT_TRUE(ctx.register_dependency_event("on_frame", 0, first));
    // Unlike a repeated dependency, a repeated event succeeds and hands back the index of the
    // first: 0 again, with no new entry.
    EXPECT_TRUE(ctx.register_dependency_event("on_frame", 0, again));
    EXPECT_TRUE(ctx.register_dependency_event("on_frame", 1, other_dependency));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(other_dependency, 1u);
    ASSERT_EQ(ctx.dependency_events.size(), 2u);
    EXPECT_EQ(ctx.dependency_events[1].dependency_index, 1u);
    EXPECT_EQ(ctx.dependency_events[1].name, "on_frame");

    uint64_t untouched = 99;
    // Only indexes 0 and 1 are registered, so 2 is refused, and a refusal leaves both the output
    // and the list as they were.
    EXPECT_FALSE(ctx.register_dependency_event("on_frame", 2, untouched));
    EXPECT_EQ(untouched, 99u);
    EXPECT_EQ(ctx.dependency_events.size(), 2u);
}

TEST(CodeContext, ImportsCallbacksAndEventsAppendInOrder) {
    CodeContext ctx;
    ctx.register_import("f", 0);
    // Index 3 is stored although this context has no dependencies: the call does not check it. The
    // callbacks below likewise name events that were never registered.
    ctx.register_import("g", 3);
    EXPECT_TRUE(ctx.register_callback(7, 9));
    EXPECT_TRUE(ctx.register_callback(1u << 31, 1u << 30));
    ctx.register_event("x");
    ctx.register_event("y");
    ASSERT_EQ(ctx.imports.size(), 2u);
    EXPECT_EQ(ctx.imports[1].name, "g");
    EXPECT_EQ(ctx.imports[1].dependency_index, 3u);
    ASSERT_EQ(ctx.callbacks.size(), 2u);
    EXPECT_EQ(ctx.callbacks[0].dependency_event_index, 7u);
    EXPECT_EQ(ctx.callbacks[0].function_index, 9u);
    EXPECT_EQ(ctx.events, (std::vector<std::string>{"x", "y"}));
}

TEST(CodeContext, AssigningAFreshContextEmptiesEverything) {
    CodeContext ctx;
    ctx.sections.emplace_back();
    ctx.functions.emplace_back();
    ctx.functions_at_address[0x81000000].push_back(0);
    ctx.image = {1, 2, 3};
    ctx.call_through_lookup = true;
    ctx.register_dependency("a");
    ctx.register_import("f", 0);
    uint64_t index = 0;
    // This needs the dependency registered above; without it the call would fail and leave the
    // event list empty, so the check after the reset would prove nothing.
    ctx.register_dependency_event("e", 0, index);
    ctx.replacements.emplace_back();
    ctx.exports.push_back(0);
    ctx.register_callback(0, 0);
    ctx.register_event("x");
    ctx.hooks.emplace_back();

    ctx = CodeContext{};
    EXPECT_TRUE(ctx.sections.empty() && ctx.functions.empty() && ctx.functions_at_address.empty() &&
                ctx.image.empty() && ctx.dependencies.empty() && ctx.dependency_index_of.empty() &&
                ctx.imports.empty() && ctx.dependency_events.empty() && ctx.dependency_event_index_of.empty() &&
                ctx.replacements.empty() && ctx.exports.empty() && ctx.callbacks.empty() && ctx.events.empty() &&
                ctx.hooks.empty());
    EXPECT_FALSE(ctx.call_through_lookup);
}

// One index is held in place and more move to a heap block: every count keeps the order the
// indexes were added in, through copies and moves.
TEST(CodeContext, FunctionIndexesKeepTheirOrderThroughCopiesAndMoves) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{9}}) {
        SCOPED_TRACE(count);
        FunctionIndexes indexes;
        std::vector<uint64_t> expected;
        for (size_t i = 0; i < count; ++i) {
            // The values run 1, 4, 7 and so on, so none equals its own position and a swapped or
            // lost entry shows.
            indexes.push_back(3 * i + 1);
            expected.push_back(3 * i + 1);
        }
        EXPECT_EQ(indexes.size(), count);
        EXPECT_TRUE(indexes == expected);
        FunctionIndexes copy = indexes;
        // Growing the copy must not reach the source, as it would if both shared one heap block.
        copy.push_back(99);
        EXPECT_TRUE(indexes == expected);
        FunctionIndexes assigned;
        assigned.push_back(7);
        assigned.push_back(8);
        // The target already holds two entries, which must be replaced, not appended to; with a
        // count of 0 it must end up empty.
        assigned = indexes;
        EXPECT_TRUE(assigned == expected);
        FunctionIndexes moved = std::move(indexes);
        EXPECT_TRUE(moved == expected);
        EXPECT_TRUE(indexes.empty()); // NOLINT(bugprone-use-after-move): a moved-from list is empty
        expected.push_back(99);
        // Compared only after the source was moved from, so the copy must own its entries.
        EXPECT_TRUE(copy == expected);
    }
}

TEST(CodeContext, FlagBitsOfReplacementsAndHooks) {
    // Only the lowest bit counts: 1 and 3 have it, while 2 and 0xFFFFFFFE, with every other bit
    // set, do not.
    EXPECT_TRUE((CodeReplacement{0, 0, 0, 1}.force()));
    EXPECT_FALSE((CodeReplacement{0, 0, 0, 2}.force()));
    EXPECT_TRUE((CodeHook{0, 0, 0, 3}.at_return()));
    EXPECT_FALSE((CodeHook{0, 0, 0, 0xFFFFFFFE}.at_return()));
}

} // namespace
