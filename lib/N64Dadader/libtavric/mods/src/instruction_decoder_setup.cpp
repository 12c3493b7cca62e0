/*
 * Switches off the beqz, bnez, move, not and bal pseudo forms in the N64Tavric library through
 * free functions, with no decoder object passed or returned.
 */
#include "tavric/mods/instruction_decoder_setup.h"

#include "n64tavric/instruction.h"

namespace tavric::mods {

void configure_instruction_decoder() {
    using N64Tavric::PseudoForm;
    N64Tavric::set_pseudo_form_enabled(PseudoForm::beqz, false);
    N64Tavric::set_pseudo_form_enabled(PseudoForm::bnez, false);
    N64Tavric::set_pseudo_form_enabled(PseudoForm::move, false);
    N64Tavric::set_pseudo_form_enabled(PseudoForm::not_, false);
    N64Tavric::set_pseudo_form_enabled(PseudoForm::bal, false);
}

} // namespace tavric::mods
