// Random host calls of a gateway, built from fuzzer bytes over our own
// adapter, and the properties every call must keep.
//
// A kernel is described by its inputs as a well-formed call has them: the
// shape of each array as a function of the series length n, its typical
// values, and the fields of each structure. The bytes then pick n, the
// number of results and inputs, and for every input (and every field)
// whether it stays well-formed or gets a fault: another class, an empty or
// too short or transposed or huge-column shape, a structure for an array,
// a missing or renamed field, non-finite and extreme values. The decisions
// are read from the front of the data and the values from its back; bytes
// past the end read as zero, and zero bytes give the well-formed call, so
// short inputs are ordinary calls and longer ones move away from them.
//
// Every call must either return all the results asked for, or raise an
// error "<kernel>:<reason>" with a message; it must leave its inputs bit for
// bit unchanged and neither return nor leak anything else. A breach aborts,
// so that the fuzzer keeps the input. Faults of memory and undefined
// behaviour are the sanitizers' part.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/adapter.h"

namespace fuzzcall {

// A count base + per_n * n, never below 0.
struct Extent {
    long base;
    long per_n;
};

struct Shape {
    Extent rows;
    Extent cols;
};

// Typical values of a well-formed input: `list` cycled by element when it is
// given, otherwise a uniform draw in [lo, hi]. A cumulative input (output
// times) holds the running sum of its values. `tame`, when given, maps every
// drawn value (by its index in storage order, before any sum), to keep out
// values that only make a call slow.
struct Values {
    std::vector<double> list;
    double lo = 0.0;
    double hi = 0.0;
    bool cumulative = false;
    double (*tame)(double value, size_t index) = nullptr;
};

struct Field {
    const char* name;
    Shape shape;
    Values values;
};

struct Input {
    const char* role;
    Shape shape;                 // of an array input
    Values values;
    std::vector<Field> fields;   // given: the input is a structure
    size_t most_columns = 0;     // given: no fault shape has more (a call's work grows with them)
    // Given: the input is this character row, and `others` the texts a
    // fault puts in its place.
    const char* text = nullptr;
    std::vector<const char*> others = {};
};

struct Kernel {
    const char* name;
    adapter::Gateway gateway;
    int most_results;            // results a call may ask for
    long max_n;                  // series lengths drawn in 0..max_n
    std::vector<Input> inputs;
    // Checks a successful call's results against its inputs; returns what is
    // wrong, or an empty string.
    std::string (*check_results)(const std::vector<const mxArray*>& inputs,
                                 const std::vector<adapter::Owned>& results) = nullptr;
    // The leading results that are real full double matrices (-1: all);
    // check_results judges the others.
    int double_results = -1;
};

// Builds one call from the bytes, makes it, and aborts on a breach.
void fuzz_one(const Kernel& kernel, const uint8_t* data, size_t size);

// Helpers for check_results.
std::vector<double> values_of(const mxArray* a);
bool same_bits(const double* a, const double* b, size_t count);

}  // namespace fuzzcall
