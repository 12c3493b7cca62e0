#pragma once
// The mutable state of one running specialisation. Each thread owns one for its lifetime; every
// call resizes and refills it, so once it has grown to the largest module a call allocates
// nothing.

#include <cstdint>
#include <vector>

#include "spirv_internal.h"

namespace Vexil {

struct SpirvSpecializer::SpecializationState {
    enum : uint32_t { Unresolved = 0, Constant = 1, Variable = 2 };

    struct Resolution {
        uint32_t state;
        uint32_t value;
    };

    std::vector<uint32_t> labelReferences; // per instruction; meaningful for OpLabel
    std::vector<uint32_t> useCounts;       // per instruction; meaningful for values
    std::vector<Resolution> resolutions;   // per id below the bound
    std::vector<uint32_t> idStack;
    std::vector<uint32_t> labelStack;
    std::vector<uint32_t> collectedIds;
    std::vector<uint32_t> droppedValues;
    uint32_t* words = nullptr; // the output's words while the call runs

    uint32_t firstWord(const SpirvSpecializer& specializer, uint32_t instruction) const {
        return words[specializer.instructions[instruction].wordIndex];
    }

    bool isErased(const SpirvSpecializer& specializer, uint32_t instruction) const {
        return firstWord(specializer, instruction) == spirv::ErasedWord;
    }

    void erase(const SpirvSpecializer& specializer, uint32_t instruction) {
        uint32_t* start = &words[specializer.instructions[instruction].wordIndex];
        if (*start == spirv::ErasedWord) {
            return;
        }
        const uint32_t wordCount = spirv::wordCountOf(*start);
        for (uint32_t word = 0; word < wordCount; word++) {
            start[word] = spirv::ErasedWord;
        }
    }
};

} // namespace Vexil
