// Gateway of ensemble:
//   [Q, status, message, info] = ensemble(model, sets, P, Ep, options)
// Every input is checked and copied into memory of the gateway's own before
// any member runs; the members run on threads that see that memory only,
// and the results go into the host's arrays on the calling thread.
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "../host/gateway.h"
#include "../models/ensemble.h"
#include "../models/threads.h"

namespace {

const char* const kName = "ensemble";
const char* const kUsage = "model, parameter sets, P, Ep";

// The longest record whose kernel series (six values a day) stay within
// the kernels' 32-bit counts.
constexpr uint64_t kMostDays = kInt32Max / 6;

const char* const kOptionNames[] = {"Threads", "Spinup",  "Budget", "Sets",   "InitialStep",
                                    "MaxStep", "MinStep", "RelTol", "AbsTol", "Order"};
constexpr int kOptionCount = sizeof kOptionNames / sizeof kOptionNames[0];
const char* const kOptionList = "Threads, Spinup, Budget, Sets, InitialStep, MaxStep, MinStep, RelTol, AbsTol, Order";

enum class Layout { Unsaid, Columns, Rows };

// The text of a character row, or false where the array is none (or too
// long for `size` - 1 characters).
bool text_of(const mxArray* a, char* buffer, int size) {
    if (!mxIsChar(a) || mxGetM(a) > 1) return false;
    return mxGetString(a, buffer, size) == 0;
}

bool read_model(const mxArray* a, const ModelTraits*& model, HostMessage& err) {
    char name[16];
    if (text_of(a, name, sizeof name)) {
        if (strcmp(name, "kelvora") == 0) model = &kKelvoraModel;
        if (strcmp(name, "varnhal") == 0) model = &kVarnhalModel;
        if (model) return true;
        set_message(err, kName, "model", "input 1 (model) must be 'kelvora' or 'varnhal'; found '%s'.", name);
    } else if (mxIsChar(a)) {
        set_message(err, kName, "model",
                    "input 1 (model) must be 'kelvora' or 'varnhal'; found a %llu x %llu char array.",
                    (unsigned long long)mxGetM(a), (unsigned long long)mxGetN(a));
    } else {
        set_message(err, kName, "model", "input 1 (model) must be 'kelvora' or 'varnhal'; found class %s.",
                    mxGetClassName(a));
    }
    return false;
}

// An option's values: a real full double array of at least one value, or
// null with the reason recorded.
const double* option_values(const mxArray* field, const char* name, HostMessage& err) {
    if (!mxIsDouble(field) || mxIsComplex(field) || mxIsSparse(field)) {
        if (mxIsDouble(field))
            set_message(err, kName, "options", "option \"%s\" must be a real full double array; found a %s one.", name,
                        mxIsSparse(field) ? "sparse" : "complex");
        else
            set_message(err, kName, "options", "option \"%s\" must be a real double array; found class %s.", name,
                        mxGetClassName(field));
        return nullptr;
    }
    if (mxGetNumberOfElements(field) < 1) {
        set_message(err, kName, "options", "option \"%s\" is empty; leave it out for the default.", name);
        return nullptr;
    }
    return mxGetPr(field);
}

// A whole-number option of one value within [low, high].
bool whole_option(const mxArray* field, const char* name, double low, double high, int64_t& out, HostMessage& err) {
    const double* v = option_values(field, name, err);
    if (!v) return false;
    if (mxGetNumberOfElements(field) != 1 || !(v[0] >= low && v[0] <= high) ||
        v[0] != static_cast<double>(static_cast<int64_t>(v[0]))) {
        set_message(err, kName, "options", "option \"%s\" must be one whole number from %.17g to %.17g; found %s%.17g.",
                    name, low, high, mxGetNumberOfElements(field) != 1 ? "an array starting " : "", v[0]);
        return false;
    }
    out = static_cast<int64_t>(v[0]);
    return true;
}

struct Settings {
    int64_t threads;
    int64_t spinup;
    int64_t budget;
    Layout layout;
    double steps[5];  // InitialStep, MaxStep, MinStep, RelTol, Order
    double abs_tol[5];
};

bool read_options(const mxArray* s, const ModelTraits& model, Settings& o, HostMessage& err) {
    o.threads = available_cores();
    o.spinup = kDefaultSpinup;
    o.budget = model.budget;
    o.layout = Layout::Unsaid;
    for (int k = 0; k < 5; ++k) {
        o.steps[k] = kVarnhalSteps[k];
        o.abs_tol[k] = kVarnhalAbsTol;
    }
    if (!s) return true;
    // A misspelt option would otherwise be a default silently taken.
    const int fields = mxGetNumberOfFields(s);
    for (int f = 0; f < fields; ++f) {
        const char* name = mxGetFieldNameByNumber(s, f);
        bool known = false;
        for (int k = 0; k < kOptionCount; ++k) known = known || strcmp(name, kOptionNames[k]) == 0;
        if (!known) {
            set_message(err, kName, "options", "\"%s\" is not an option of ensemble; the options are %s.", name,
                        kOptionList);
            return false;
        }
    }
    const mxArray* field = nullptr;
    if ((field = mxGetField(s, 0, "Threads")) && !whole_option(field, "Threads", 1, 4096, o.threads, err)) return false;
    if ((field = mxGetField(s, 0, "Spinup")) && !whole_option(field, "Spinup", 0, 2147483647.0, o.spinup, err))
        return false;
    if ((field = mxGetField(s, 0, "Budget")) && !whole_option(field, "Budget", 0, 9007199254740992.0, o.budget, err))
        return false;
    if ((field = mxGetField(s, 0, "Sets"))) {
        char layout[16];
        const bool named = text_of(field, layout, sizeof layout);
        if (named && strcmp(layout, "columns") == 0) o.layout = Layout::Columns;
        if (named && strcmp(layout, "rows") == 0) o.layout = Layout::Rows;
        if (o.layout == Layout::Unsaid) {
            set_message(err, kName, "options",
                        "option \"Sets\" must be 'columns' (a set a column) or 'rows' (a set a row)%s%s%s.",
                        named ? "; found '" : "", named ? layout : "", named ? "'" : "");
            return false;
        }
    }
    const char* const step_names[5] = {"InitialStep", "MaxStep", "MinStep", "RelTol", "Order"};
    for (int k = 0; k < 5; ++k) {
        if (!(field = mxGetField(s, 0, step_names[k]))) continue;
        const double* v = option_values(field, step_names[k], err);
        if (!v) return false;
        o.steps[k] = v[0];
    }
    if ((field = mxGetField(s, 0, "AbsTol"))) {
        const double* v = option_values(field, "AbsTol", err);
        if (!v) return false;
        const size_t n = mxGetNumberOfElements(field);
        if (n != 1 && n < static_cast<size_t>(kStates)) {
            set_message(err, kName, "options",
                        "option \"AbsTol\" must hold one value, or one per state (%d); found %llu.", kStates,
                        (unsigned long long)n);
            return false;
        }
        for (int k = 0; k < kStates; ++k) o.abs_tol[k] = v[n == 1 ? 0 : k];
    }
    return true;
}

// Whether the sets are the columns or the rows of input 2, and how many.
bool read_layout(const mxArray* sets, const ModelTraits& model, Layout& layout, int64_t& members, HostMessage& err) {
    const uint64_t rows = mxGetM(sets), cols = mxGetN(sets), k = static_cast<uint64_t>(model.parameters);
    // A square matrix reads as sets in columns unless the options say.
    if (layout == Layout::Unsaid) layout = rows == k ? Layout::Columns : cols == k ? Layout::Rows : Layout::Unsaid;
    const bool fits = (layout == Layout::Columns && rows == k) || (layout == Layout::Rows && cols == k);
    if (!fits) {
        set_message(err, kName, "size", "input 2 (parameter sets) must have %llu %s for %s; found %llu x %llu.",
                    (unsigned long long)k,
                    layout == Layout::Columns ? "rows (a set a column, as options.Sets says)"
                    : layout == Layout::Rows  ? "columns (a set a row, as options.Sets says)"
                                              : "rows (a set a column) or columns (a set a row)",
                    model.name, (unsigned long long)rows, (unsigned long long)cols);
        return false;
    }
    members = static_cast<int64_t>(layout == Layout::Columns ? cols : rows);
    return true;
}

bool read_series(const mxArray* P, const mxArray* Ep, uint64_t& days, HostMessage& err) {
    days = mxGetNumberOfElements(P);
    const bool vectors = (mxGetM(P) <= 1 || mxGetN(P) <= 1) && (mxGetM(Ep) <= 1 || mxGetN(Ep) <= 1);
    if (!vectors || mxGetNumberOfElements(Ep) != days) {
        set_message(err, kName, "size",
                    "inputs 3 (P) and 4 (Ep) must be vectors of one value a day, as many of each; found %llu x %llu "
                    "and %llu x %llu.",
                    (unsigned long long)mxGetM(P), (unsigned long long)mxGetN(P), (unsigned long long)mxGetM(Ep),
                    (unsigned long long)mxGetN(Ep));
        return false;
    }
    if (days > kMostDays) {
        set_message(err, kName, "toolarge",
                    "inputs 3 (P) and 4 (Ep) hold %llu days, beyond the kernels' limit of %llu.",
                    (unsigned long long)days, (unsigned long long)kMostDays);
        return false;
    }
    return true;
}

mxArray* strings(const std::vector<std::string>& texts, bool rows) {
    const int n = static_cast<int>(texts.size());
    mxArray* cell = rows ? mxCreateCellMatrix(n, 1) : mxCreateCellMatrix(1, n);
    for (int m = 0; m < n; ++m) mxSetCell(cell, m, mxCreateString(texts[static_cast<size_t>(m)].c_str()));
    return cell;
}

mxArray* numbers(const std::vector<double>& values, bool rows) {
    const int n = static_cast<int>(values.size());
    mxArray* a = rows ? mxCreateDoubleMatrix(n, 1, mxREAL) : mxCreateDoubleMatrix(1, n, mxREAL);
    if (n > 0) memcpy(mxGetPr(a), values.data(), values.size() * sizeof(double));
    return a;
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], HostMessage& err) {
    if (!check_input_count(nrhs, 4, kName, kUsage, err)) return;
    if (nrhs > 5) {
        set_message(err, kName, "nargin", "expected 4 or 5 inputs (%s, and options); found %d.", kUsage, nrhs);
        return;
    }
    if (!check_output_count(nlhs, 4, kName, err)) return;
    const ModelTraits* model = nullptr;
    if (!read_model(prhs[0], model, err)) return;
    const char* const roles[4] = {"model", "parameter sets", "P", "Ep"};
    for (int k = 1; k < 4; ++k)
        if (!check_real_double(prhs[k], k + 1, roles[k], kName, err)) return;
    // [] for no options, as MATLAB's own functions take it.
    const bool no_options = nrhs < 5 || (mxIsDouble(prhs[4]) && mxGetNumberOfElements(prhs[4]) == 0);
    if (!no_options && !check_struct(prhs[4], 5, "options", kName, err)) return;
    if (!no_options && mxGetNumberOfElements(prhs[4]) != 1) {
        set_message(err, kName, "options", "input 5 (options) must be one structure; found a structure array of %llu.",
                    (unsigned long long)mxGetNumberOfElements(prhs[4]));
        return;
    }

    // Data pointers before dimensions: Octave 7 loses the dimensions it has
    // cached for an input held as a range when mxGetPr then turns the input
    // into a full array.
    const double* sets_in = mxGetPr(prhs[1]);
    const double* P_in = mxGetPr(prhs[2]);
    const double* Ep_in = mxGetPr(prhs[3]);

    Settings o{};
    if (!read_options(no_options ? nullptr : prhs[4], *model, o, err)) return;
    int64_t members = 0;
    if (!read_layout(prhs[1], *model, o.layout, members, err)) return;
    uint64_t days = 0;
    if (!read_series(prhs[2], prhs[3], days, err)) return;
    CatchmentLanes lanes = CatchmentLanes::best;
    std::string lanes_error;
    if (!catchment_lanes_named(getenv("KERNELS_LANES"), lanes, lanes_error)) {
        set_message(err, kName, "lanes", "%s.", lanes_error.c_str());
        return;
    }
    const bool rows = o.layout == Layout::Rows;
    const size_t count = static_cast<size_t>(members), n = static_cast<size_t>(days);
    const size_t k = static_cast<size_t>(model->parameters);

    // The host's copy of the inputs, taken here on the calling thread.
    std::vector<double> sets(sets_in, sets_in + count * k), P(P_in, P_in + n), Ep(Ep_in, Ep_in + n);
    EnsembleRequest request{};
    request.model = model;
    request.members = members;
    request.sets = sets.data();
    request.member_stride = rows ? 1 : k;
    request.value_stride = rows ? count : 1;
    request.days = static_cast<int32_t>(days);
    request.P = P.data();
    request.Ep = Ep.data();
    request.spinup = static_cast<int32_t>(o.spinup < static_cast<int64_t>(days) ? o.spinup : days);
    request.threads = static_cast<int>(o.threads);
    request.budget = o.budget;
    for (int j = 0; j < 5; ++j) {
        request.steps[j] = o.steps[j];
        request.abs_tol[j] = o.abs_tol[j];
    }
    request.lanes = lanes;
    EnsembleResult result;
    try {
        run_ensemble(request, result);
    } catch (const std::bad_alloc&) {
        set_message(err, kName, "memory",
                    "out of memory for %llu members over %llu days (%.0f MB of flows alone); run fewer members a call.",
                    (unsigned long long)members, (unsigned long long)days, 8e-6 * static_cast<double>(count * n));
        return;
    }

    // The results, as asked for.
    const int m32 = static_cast<int>(members), n32 = static_cast<int>(days);
    mxArray* results[4] = {nullptr, nullptr, nullptr, nullptr};
    const int wanted = nlhs < 1 ? 1 : nlhs;
    results[0] = rows ? mxCreateDoubleMatrix(m32, n32, mxREAL) : mxCreateDoubleMatrix(n32, m32, mxREAL);
    double* Q = mxGetPr(results[0]);
    if (!rows) {
        if (count * n > 0) memcpy(Q, result.flow.data(), count * n * sizeof(double));
    } else {
        for (size_t m = 0; m < count; ++m)
            for (size_t d = 0; d < n; ++d) Q[d * count + m] = result.flow[m * n + d];
    }
    result.flow = std::vector<double>();
    if (wanted >= 2) results[1] = numbers(std::vector<double>(result.status.begin(), result.status.end()), rows);
    if (wanted >= 3) {
        std::vector<std::string> message(count), identifier(count), warning(count), console(count);
        for (const MemberNote& e : result.notes.errors) {
            message[static_cast<size_t>(e.member)] = e.text;
            identifier[static_cast<size_t>(e.member)] = e.id;
        }
        for (const MemberNote& w : result.notes.warnings) {
            std::string& text = warning[static_cast<size_t>(w.member)];
            text += (text.empty() ? "" : "\n") + w.text;
        }
        for (const MemberNote& c : result.notes.console) console[static_cast<size_t>(c.member)] += c.text;
        results[2] = strings(message, rows);
        if (wanted >= 4) {
            const char* fields[5] = {"identifier", "warning", "console", "cost", "lanes"};
            results[3] = mxCreateStructMatrix(1, 1, 5, fields);
            mxSetField(results[3], 0, "identifier", strings(identifier, rows));
            mxSetField(results[3], 0, "warning", strings(warning, rows));
            mxSetField(results[3], 0, "console", strings(console, rows));
            mxSetField(results[3], 0, "cost",
                       numbers(std::vector<double>(result.cost.begin(), result.cost.end()), rows));
            mxSetField(results[3], 0, "lanes",
                       mxCreateString(model == &kKelvoraModel ? catchment_lanes_taken(lanes) : ""));
        }
    }
    hand_out_results(nlhs, plhs, results, wanted);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    HostMessage err{};
    run_guarded(kName, err, [&] { run(nlhs, plhs, nrhs, prhs, err); });
    raise_error(err);
}
