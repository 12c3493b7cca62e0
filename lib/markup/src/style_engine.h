// The cascade: matched rules, local properties and inheritance turned into computed values.
#pragma once

namespace markup {

class Context;
class Element;

class StyleEngine {
public:
    // Restyles the dirty parts of the tree under `root`.
    static void update(Element& root, Context& context);

private:
    static void update_element(Element& e, bool force, Context& context);
    static bool compute(Element& e, Context& context); // true when inherited values changed
};

} // namespace markup
