#pragma once

// Faults injected in-process: one entry of the platform's table (platformfile.hpp) replaced for
// the length of a scope, so that the tools' failure and rollback paths run as unit tests, on
// every architecture, without tracing a program.

#include "platform/platformfile.hpp"

#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>

template <auto member, typename pointer = std::remove_reference_t<decltype(std::declval<platform::calls&>().*member)>>
class replacedcall;

// The entry behaves as the function given until the object goes; original() is the system's own.
template <auto member, typename result, typename... arguments> class replacedcall<member, result (*)(arguments...)> {
public:
    using behaviour = std::function<result(arguments...)>;

    explicit replacedcall(behaviour replaced) : saved(platform::systemcalls().*member)
    {
        installed() = std::move(replaced);
        platform::systemcalls().*member = &call;
    }

    ~replacedcall()
    {
        platform::systemcalls().*member = saved;
        installed() = nullptr;
    }

    replacedcall(const replacedcall&) = delete;
    replacedcall& operator=(const replacedcall&) = delete;

    static result original(arguments... given) { return (platform::originalcalls().*member)(given...); }

private:
    static behaviour& installed()
    {
        static behaviour held;
        return held;
    }

    static result call(arguments... given) { return installed()(given...); }

    result (*saved)(arguments...);
};

// Which calls of an entry fail, numbered from 1 as they are made.
struct failingcalls {
    std::set<int> numbers;
    bool onward = false; // every call from the first number on
};

// Makes the calls given of one entry fail with the error; the others are the system's own.
// Counts every call, so that a test can tell that the fault was met.
template <auto member> class failingcall {
public:
    failingcall(failingcalls which, std::errc error)
        : count(std::make_shared<int>(0)),
          replaced([counted = count, which = std::move(which), error](auto&&... given) -> std::error_code {
              const int number = ++*counted;
              const bool fails = which.onward ? number >= *which.numbers.begin() : which.numbers.count(number) != 0;
              if (fails) {
                  return std::make_error_code(error);
              }
              return replacedcall<member>::original(std::forward<decltype(given)>(given)...);
          })
    {
    }

    failingcall(int number, std::errc error) : failingcall(failingcalls{{number}}, error) {}

    int calls() const { return *count; }

private:
    std::shared_ptr<int> count;
    replacedcall<member> replaced;
};

// A fault of any entry, kept for the length of a run, with the count of the calls it saw: what
// a row of a table of faults makes, whichever entry it faults.
struct injected {
    std::shared_ptr<void> kept;
    std::function<int()> calls;
};

template <auto member> injected injectfault(failingcalls which, std::errc error)
{
    auto failing = std::make_shared<failingcall<member>>(std::move(which), error);
    return {failing, [failing] { return failing->calls(); }};
}
