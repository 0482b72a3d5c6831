// A library loaded when it is first used rather than linked, so that a session that never uses
// it neither maps nor binds it at its start. Its functions are taken by name into a table of
// pointers typed from the library's own header.
#pragma once

#include <string>

namespace doorhost {

class SharedLibrary {
  public:
    // Loads `name` (a soname) now, every function bound; null with `why` (the loader's one
    // line) when it cannot be loaded.
    static SharedLibrary open(const char* name, std::string& why);

    bool loaded() const { return handle_ != nullptr; }

    // Sets `function` to the library's `symbol`; the first one missing is kept for why().
    template <typename Function>
    void bind(const char* symbol, Function& function) {
        function = reinterpret_cast<Function>(find(symbol));
        if (function == nullptr && missing_.empty())
            missing_ = symbol;
    }

    // After the binds: whether each was found; else `why` names the first missing, and the
    // library is unloaded. A library kept stays loaded for the process's life, since its
    // functions may be held anywhere.
    bool keep(const char* name, std::string& why);

  private:
    void* find(const char* symbol) const;

    void* handle_ = nullptr;
    std::string missing_;
};

}  // namespace doorhost
