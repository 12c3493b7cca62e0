// Mods with large functions: the translator's block grows with their code, so the length of a
// function alone fails nothing, and code that does not fit in the block fails its own mod with
// the reason while the program and the other mods go on.
#include "large_functions.h"
#include "mod_loading_fixture.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;

// A code mod of one section at 0x80400000 holding `words`, its functions `function_words` words
// each.
CodeMod words_mod(const std::vector<uint32_t>& words, size_t function_words) {
    std::vector<t::SymFunction> functions;
    for (size_t at = 0; at < words.size(); at += function_words) {
        functions.push_back({static_cast<uint32_t>(4 * at), static_cast<uint32_t>(4 * function_words)});
    }
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(words), 0, std::move(functions));
    return mod;
}

// The small mod loaded beside the large ones: one function returning 7.
CodeMod small_mod() {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(return_constant(7)), 0, {{0, 8}});
    return mod;
}

class LargeModCodeTest : public ModLoadingTest {
protected:
    // The v0 a mod's function leaves, called at its placed address.
    uint64_t run_function(const std::string& id, uint32_t offset) {
        const std::vector<int32_t> sections = registry->mod_section_load_addresses(id);
        EXPECT_EQ(sections.size(), 1u) << id;
        if (sections.size() != 1) {
            return 0;
        }
        CpuContext ctx;
        tavric_init_context(&ctx);
        get_function(static_cast<uint32_t>(sections[0]) + offset)(rdram, &ctx);
        return ctx.r2;
    }
};

// 524288 words in one function (2 MiB of code) once aborted the program at game start: the
// block was committed for the most code so many words could take, which passed its size, and the
// code then ran past what was committed. Each loads now, beside another mod, and its code runs.
TEST_F(LargeModCodeTest, LargeFunctionsLoadAndRun) {
    struct Case {
        const char* name;
        size_t functions;
        size_t function_words;
    };
    const Case cases[] = {
        {"one function of 524288 words", 1, 524288},
        {"one function of 393216 words", 1, 393216},
        {"524288 words in 64 functions", 64, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        code_folder("large",
                    words_mod(n64tavric_test::counting_functions(c.functions, c.function_words), c.function_words));
        code_folder("small", small_mod());
        const auto failures = load_enabled({"large", "small"});
        ASSERT_TRUE(failures.empty()) << describe(failures);
        EXPECT_EQ(registry->loaded_game_index(), 0);
        // Each function adds one per word but its last two.
        EXPECT_EQ(run_function("large", 0), c.function_words - 2);
        EXPECT_EQ(run_function("large", static_cast<uint32_t>(4 * c.function_words * (c.functions - 1))),
                  c.function_words - 2);
        EXPECT_EQ(run_function("small", 0), 7u);
    }
}

// A function whose code passes the 1 GiB the block may take (a mod of 16 MiB of code, each word
// a call that writes back and reloads 24 held registers) fails its mod with the reason, which the
// dialog shows; the other mods' code is translated in the same stage, and loads once the failing
// mod is left out.
TEST_F(LargeModCodeTest, CodeThatDoesNotFitInTheBlockFailsItsModWithTheReason) {
    const std::vector<uint32_t> words = n64tavric_test::calling_function(1000, 4'100'000);
    ASSERT_LE(words.size(), mods::ModRegistry::max_mod_code_words);
    CodeMod huge = words_mod(words, words.size());
    huge.export_function(0, "huge_function");
    code_folder("huge", huge);
    code_folder("large", words_mod(n64tavric_test::counting_function(524288), 524288));
    code_folder("small", small_mod());

    const auto failures = load_enabled({"huge", "large", "small"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "huge");
    EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
    EXPECT_EQ(failures[0].error_param,
              failure_text(C::FailedToTranslate,
                           "function 0 (huge_function): its code does not fit in the 1024 MiB the translated code "
                           "of a mod may take"));
    EXPECT_EQ(registry->loaded_game_index(), -1);

    registry->enable_mod("huge", false, false);
    const auto second = load_code();
    ASSERT_TRUE(second.empty()) << describe(second);
    EXPECT_EQ(run_function("large", 0), 524286u);
    EXPECT_EQ(run_function("small", 0), 7u);
}

} // namespace
} // namespace registry_test
