// Call cases and their results as files, shared by the loaders of the
// shipped MEX files (Windows and Linux) and the native runners, so that
// both sides of a comparison read the same inputs and write results in the
// same form. Doubles travel as their 64-bit patterns, so every bit (and
// every NaN payload) survives.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "maths/bits.h"

struct CaseArray {
    enum class Kind { None, Double, Struct, Other, Char, Cell };
    Kind kind = Kind::None;
    std::string class_name;  // Other: "char", "single", "cell", ... (the class alone, no contents)
    uint64_t rows = 0;
    uint64_t cols = 0;
    bool complex = false;  // Double only; the values are the real parts
    bool sparse = false;
    std::vector<double> values;                              // Double: rows*cols, column-major
    std::vector<std::pair<std::string, CaseArray>> fields;   // Struct (1 x 1)
    std::string text;                                        // Char: a row of characters
    std::vector<CaseArray> elements;                         // Cell: rows*cols, column-major
};

struct Case {
    std::string name;  // no white space
    int nlhs = 1;
    std::vector<CaseArray> inputs;
};

struct CaseResult {
    std::string name;
    bool raised = false;
    std::string error_id;
    std::string error_message;
    std::string console;
    std::vector<std::pair<std::string, std::string>> warnings;  // id, message
    std::vector<CaseArray> outputs;                              // every slot, None where empty
    long leaked = 0;                                             // arrays neither returned nor released
};

CaseArray case_matrix(uint64_t rows, uint64_t cols, std::vector<double> values);
CaseArray case_struct(std::vector<std::pair<std::string, CaseArray>> fields);
CaseArray case_other(const std::string& class_name, uint64_t rows, uint64_t cols);
CaseArray case_text(const std::string& text);  // 1 x n, or 0 x 0 when empty, as a host makes it
CaseArray case_cell(uint64_t rows, uint64_t cols, std::vector<CaseArray> elements);

// Each returns false and says why in `error` on a malformed file or a failed
// read or write.
bool write_cases(const std::string& path, const std::vector<Case>& cases, std::string& error);
bool read_cases(const std::string& path, std::vector<Case>& cases, std::string& error);
bool write_results(const std::string& path, const std::vector<CaseResult>& results, std::string& error);
bool read_results(const std::string& path, std::vector<CaseResult>& results, std::string& error);

// Raw file contents; false if the file cannot be read or written.
bool read_file(const std::string& path, std::string& text);
bool write_file(const std::string& path, const std::string& text);

// Distance between two doubles in units in the last place: the number of
// representable doubles from a to b; 0 for equal values and for two NaNs,
// UINT64_MAX when exactly one is NaN.
uint64_t ulp_distance(double a, double b);

// How two results of a case differ. NaNs whose sign or payload differ are
// counted apart: IEEE 754 leaves both to the implementation, and two builds
// may order the operands of commutative operations differently, so a NaN
// meeting another NaN may keep either's sign (the Windows comparison
// reports them without failing).
struct Difference {
    std::string what;         // empty when equal in every bit and character, but for NaN patterns
    uint64_t max_ulp = 0;     // largest distance of two differing values
    double max_absolute = 0;  // largest |a - b| of two finite differing values
    long nan_patterns = 0;    // NaN against a NaN of another bit pattern
};

Difference difference(const CaseResult& a, const CaseResult& b);

// "<n> ulp", or what UINT64_MAX stands for.
std::string ulp_text(uint64_t u);
