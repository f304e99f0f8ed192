#pragma once
// Lifetime: what a handler may end while it runs (a component, or one of its endpoints). Code
// that raises an event takes a witness first and, once the handlers have returned, goes on only
// while the witness says its subject is still the one it saw: the subject may have been
// destroyed or replaced by a new one meanwhile. Asking a witness never touches the subject.
#include <memory>

namespace kit {

class Lifetime {
public:
    class Witness {
    public:
        Witness() = default;  // of nothing: never alive
        bool alive() const { return !token_.expired(); }

    private:
        friend class Lifetime;
        explicit Witness(std::weak_ptr<const char> token) : token_(std::move(token)) {}
        std::weak_ptr<const char> token_;
    };

    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Witness witness() const { return Witness(token_); }
    // Ends the subject's life ahead of its destruction: every witness taken so far says so.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>();
};

}  // namespace kit
