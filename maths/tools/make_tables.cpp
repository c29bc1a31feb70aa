// Prints maths/exact_tables.cpp: the constants and tables of exact_exp and
// exact_pow (declared in exact_tables.h), each rounded from a 400-bit MPFR
// value. Run again only to change a table's layout; the output is committed.
//   g++ -O2 maths/tools/make_tables.cpp -lmpfr -lgmp && ./a.out > maths/exact_tables.cpp
#include <mpfr.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

static const mpfr_prec_t kBits = 400;

// Rounds v to `bits` significant bits, prints it, subtracts it from v.
static void take(mpfr_t v, int bits, const char* sep) {
    mpfr_t part;
    mpfr_init2(part, bits);
    mpfr_set(part, v, MPFR_RNDN);
    std::printf("%a%s", mpfr_get_d(part, MPFR_RNDN), sep);
    mpfr_sub(v, v, part, MPFR_RNDN);
    mpfr_clear(part);
}

static void constant(const char* name, mpfr_t v, int b1, int b2, int b3) {
    std::printf("const double %s[3] = {", name);
    take(v, b1, ", ");
    take(v, b2, ", ");
    take(v, b3, "};\n");
}

// The tables of the first step (first_step.inc), with the figures its error
// bounds use, measured over every entry: each combination of the two exp
// tables as the code forms it, and the reduced argument over each log cell.
static void first_step_tables() {
    mpfr_t v, w, e;
    mpfr_inits2(kBits, v, w, e, (mpfr_ptr)0);

    // ln2/4096 in two parts, the first of 30 bits: k times it is exact for
    // |k| < 2^23.
    mpfr_const_log2(v, MPFR_RNDN);
    mpfr_div_ui(v, v, 4096, MPFR_RNDN);
    std::printf("\nconst double kLn2By4096[2] = {");
    take(v, 30, ", ");
    take(v, 53, "};\n");

    // 2^(i/64) and 2^(i/4096) (i < 64), each as a 26-bit head and a tail, so
    // that the product of the heads is exact; the fine table also holds its
    // value rounded once.
    double coarse[64][2], fine[64][3];
    for (int i = 0; i < 64; ++i) {
        for (int t = 0; t < 2; ++t) {
            mpfr_set_ui(v, i, MPFR_RNDN);
            mpfr_div_ui(v, v, t == 0 ? 64 : 4096, MPFR_RNDN);
            mpfr_exp2(v, v, MPFR_RNDN);
            double* row = t == 0 ? coarse[i] : fine[i];
            if (t == 1) row[2] = mpfr_get_d(v, MPFR_RNDN);
            mpfr_t part;
            mpfr_init2(part, 26);
            mpfr_set(part, v, MPFR_RNDN);
            row[0] = mpfr_get_d(part, MPFR_RNDN);
            mpfr_sub(v, v, part, MPFR_RNDN);
            row[1] = mpfr_get_d(v, MPFR_RNDN);
            mpfr_clear(part);
        }
    }
    // As the code forms 2^(i/4096) = T for i = 64 i1 + i2: th = h1 h2
    // (exact), tl = h1 m2 + m1 f2, and T' = th + tl rounded.
    double worst_pair = 0, worst_sum = 0, worst_tail = 0;
    for (int i1 = 0; i1 < 64; ++i1)
        for (int i2 = 0; i2 < 64; ++i2) {
            const double th = coarse[i1][0] * fine[i2][0];
            const double tl = coarse[i1][0] * fine[i2][1] + coarse[i1][1] * fine[i2][2];
            const double sum = th + tl;
            mpfr_set_ui(v, 64 * i1 + i2, MPFR_RNDN);
            mpfr_div_ui(v, v, 4096, MPFR_RNDN);
            mpfr_exp2(v, v, MPFR_RNDN);
            mpfr_set_d(w, th, MPFR_RNDN);
            mpfr_add_d(w, w, tl, MPFR_RNDN);
            mpfr_sub(e, w, v, MPFR_RNDN);
            mpfr_div(e, e, v, MPFR_RNDN);
            worst_pair = std::max(worst_pair, std::fabs(mpfr_get_d(e, MPFR_RNDN)));
            mpfr_set_d(w, sum, MPFR_RNDN);
            mpfr_sub(e, w, v, MPFR_RNDN);
            mpfr_div(e, e, v, MPFR_RNDN);
            worst_sum = std::max(worst_sum, std::fabs(mpfr_get_d(e, MPFR_RNDN)));
            worst_tail = std::max(worst_tail, std::fabs(tl / th));
        }
    std::printf("\n// Over all 4096 products: |th + tl - T| < 2^%.2f T, |T' - T| < 2^%.2f T, |tl| < 2^%.2f th.\n",
                std::log2(worst_pair), std::log2(worst_sum), std::log2(worst_tail));
    std::printf("alignas(32) const double kExp2Coarse[64][2] = {\n");
    for (int i = 0; i < 64; ++i) std::printf("    {%a, %a},\n", coarse[i][0], coarse[i][1]);
    std::printf("};\nalignas(32) const double kExp2Fine[64][4] = {\n");
    for (int i = 0; i < 64; ++i) std::printf("    {%a, %a, %a, 0.0},\n", fine[i][0], fine[i][1], fine[i][2]);
    std::printf("};\n");

    // The log cells: row j = q + b, b = 0 for m = 1 + q/256 (q = 0..128, m
    // in [1, 1.5)), b = 1 for m = 1/2 + q/512 (q = 128..256, m in [0.75, 1));
    // a cell holds the m within half a step of its centre m_j. c = 1/m_j to
    // 26 bits, and -log c as a double-double.
    mpfr_t lo, hi, c;
    mpfr_inits2(kBits, lo, hi, c, (mpfr_ptr)0);
    double worst_z = 0, least_ratio = 1e300;
    std::printf("\nalignas(32) const double kLogFirst[258][4] = {\n");
    for (int j = 0; j < 258; ++j) {
        const int b = j <= 128 ? 0 : 1, q = j - b;
        const double step = b == 0 ? 1.0 / 256 : 1.0 / 512;
        const double centre = b == 0 ? 1 + q * step : 0.5 + q * step;
        const double low = std::max(centre - step / 2, b == 0 ? 1.0 : 0.75);
        const double high = std::min(centre + step / 2, b == 0 ? 1.5 : 1.0);
        mpfr_t c26;
        mpfr_init2(c26, 26);
        mpfr_ui_div(c26, 1, (mpfr_set_d(v, centre, MPFR_RNDN), v), MPFR_RNDN);
        const double cj = mpfr_get_d(c26, MPFR_RNDN);
        mpfr_clear(c26);
        // |z| = |m c - 1| at the cell's ends (z is monotonic in m).
        double zmax = 0;
        for (double m : {low, high}) {
            mpfr_set_d(w, m, MPFR_RNDN);
            mpfr_mul_d(w, w, cj, MPFR_RNDN);
            mpfr_sub_ui(w, w, 1, MPFR_RNDN);
            zmax = std::max(zmax, std::fabs(mpfr_get_d(w, MPFR_RNDU)));
        }
        worst_z = std::max(worst_z, zmax);
        mpfr_set_d(c, cj, MPFR_RNDN);
        mpfr_log(c, c, MPFR_RNDN);
        mpfr_neg(c, c, MPFR_RNDN);
        if (cj != 1.0) least_ratio = std::min(least_ratio, std::fabs(mpfr_get_d(c, MPFR_RNDN)) / zmax);
        std::printf("    {%a, ", cj);
        take(c, 53, ", ");
        take(c, 53, ", 0.0},\n");
    }
    std::printf("};\n// Over all cells: |z| < 2^%.6f; where c != 1, |log c| > %.3f max |z|.\n", std::log2(worst_z),
                least_ratio);
    mpfr_clears(v, w, e, lo, hi, c, (mpfr_ptr)0);
}

int main() {
    mpfr_t v, w;
    mpfr_inits2(kBits, v, w, (mpfr_ptr)0);
    std::printf("// Generated by maths/tools/make_tables.cpp; do not edit.\n#include \"exact_tables.h\"\n\n");

    // ln2/1024 in three parts: the first two have 32 bits, so that k times
    // them is exact for |k| < 2^21.
    mpfr_const_log2(v, MPFR_RNDN);
    mpfr_div_ui(v, v, 1024, MPFR_RNDN);
    constant("kLn2By1024", v, 32, 32, 53);
    // ln2/1024 as its nearest double and the rest, for the fused first
    // step's reduction, where x - k C0 rounded once is exact without a
    // short C0.
    mpfr_const_log2(v, MPFR_RNDN);
    mpfr_div_ui(v, v, 1024, MPFR_RNDN);
    std::printf("const double kLn2By1024Near[2] = {");
    take(v, 53, ", ");
    take(v, 53, "};\n");
    // ln2 in three parts, the first with 42 bits: e times it is exact for
    // every binary exponent e of a double.
    mpfr_const_log2(v, MPFR_RNDN);
    constant("kLn2", v, 42, 53, 53);

    // 2^(i/1024) as double-doubles.
    std::printf("\nconst double kExp2Table[1024][2] = {\n");
    for (int i = 0; i < 1024; ++i) {
        mpfr_set_ui(v, i, MPFR_RNDN);
        mpfr_div_ui(v, v, 1024, MPFR_RNDN);
        mpfr_exp2(v, v, MPFR_RNDN);
        std::printf("    {");
        take(v, 53, ", ");
        take(v, 53, "},\n");
    }
    std::printf("};\n");

    // For m near m_i = 0.75 + i/256: c_i, 1/m_i rounded to 26 bits (so that
    // m c_i is exact as a double-double without splitting c_i), and
    // -log(c_i) as a double-double.
    std::printf("\nconst double kLogTable[193][3] = {\n");
    mpfr_t c26;
    mpfr_init2(c26, 26);
    for (int i = 0; i <= 192; ++i) {
        mpfr_set_ui(v, 192 + i, MPFR_RNDN);
        mpfr_div_ui(v, v, 256, MPFR_RNDN);
        mpfr_ui_div(c26, 1, v, MPFR_RNDN);
        double c = mpfr_get_d(c26, MPFR_RNDN);
        mpfr_set_d(w, c, MPFR_RNDN);
        mpfr_log(w, w, MPFR_RNDN);
        mpfr_neg(w, w, MPFR_RNDN);
        std::printf("    {%a, ", c);
        take(w, 53, ", ");
        take(w, 53, "},\n");
    }
    std::printf("};\n");
    mpfr_clear(c26);

    first_step_tables();
    mpfr_clears(v, w, (mpfr_ptr)0);
    return 0;
}
