// The simulated kit's modules as the tests reach them: loaded by bare file name through the
// ordinary search (the test's environment puts the kit's folder on it), like ztdev does.
#pragma once

#include <cstring>
#include <string>

namespace ztsim_test {

void* Load(const char* fileName);
void Release(void* module);
bool IsLoaded(const char* fileName);
void* Symbol(void* module, const char* name);
void SetVariable(const char* name, const char* value);  // value null: unset

template <class Fn>
Fn Function(void* module, const std::string& name) {
    void* address = Symbol(module, name.c_str());
    Fn fn = nullptr;
    if (address != nullptr) std::memcpy(&fn, &address, sizeof fn);
    return fn;
}

// Sets a variable for the life of the object, then unsets it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) { SetVariable(name, value); }
    ~ScopedVariable() { SetVariable(name_, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

}  // namespace ztsim_test
