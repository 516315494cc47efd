// IMDCT via DCT-IV: the DCT-IV of size M is folded into a complex FFT of size M/2 with pre- and
// post-twiddles; tables are built once per process (thread-safe static init) and stay constant.
#include "Imdct.h"

#include <cmath>

namespace aacdec {

namespace {

// Tables of one transform size. Twiddles of stage with half-size h sit at [h .. 2h).
struct Dct4Plan {
    int m = 0;      // DCT-IV size
    int n = 0;      // FFT size m/2
    int bitrev[512];
    float preRe[512], preIm[512];    // e^{-i pi k / m}
    float postRe[512], postIm[512];  // e^{-i pi (k + 1/4) / m} / m
    float twRe[512], twIm[512];      // e^{-2 pi i j / (2h)} for stage h

    explicit Dct4Plan(int size) {
        m = size;
        n = size / 2;
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int i = 0; i < n; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b))
                    r |= 1 << (bits - 1 - b);
            bitrev[i] = r;
        }
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < n; ++k) {
            double a = -pi * k / m;
            preRe[k] = static_cast<float>(std::cos(a));
            preIm[k] = static_cast<float>(std::sin(a));
            double b = -pi * (k + 0.25) / m;
            postRe[k] = static_cast<float>(std::cos(b) / m);
            postIm[k] = static_cast<float>(std::sin(b) / m);
        }
        for (int h = 1; h < n; h <<= 1)
            for (int j = 0; j < h; ++j) {
                double a = -pi * j / h;
                twRe[h + j] = static_cast<float>(std::cos(a));
                twIm[h + j] = static_cast<float>(std::sin(a));
            }
    }
};

const Dct4Plan& Plan1024() {
    static const Dct4Plan plan(1024);
    return plan;
}
const Dct4Plan& Plan128() {
    static const Dct4Plan plan(128);
    return plan;
}

// In-place radix-2 FFT on bit-reversed input, split real/imaginary arrays.
void Fft(const Dct4Plan& p, float* __restrict re, float* __restrict im) {
    const int n = p.n;
    // first two stages together (radix 4 on groups of four)
    for (int i = 0; i < n; i += 4) {
        float r0 = re[i] + re[i + 1], i0 = im[i] + im[i + 1];
        float r1 = re[i] - re[i + 1], i1 = im[i] - im[i + 1];
        float r2 = re[i + 2] + re[i + 3], i2 = im[i + 2] + im[i + 3];
        float r3 = re[i + 2] - re[i + 3], i3 = im[i + 2] - im[i + 3];
        re[i] = r0 + r2;
        im[i] = i0 + i2;
        re[i + 2] = r0 - r2;
        im[i + 2] = i0 - i2;
        // (r3 + i i3) * (-i) = i3 - i r3
        re[i + 1] = r1 + i3;
        im[i + 1] = i1 - r3;
        re[i + 3] = r1 - i3;
        im[i + 3] = i1 + r3;
    }
    for (int h = 4; h < n; h <<= 1) {
        const float* __restrict wr = p.twRe + h;
        const float* __restrict wi = p.twIm + h;
        for (int base = 0; base < n; base += 2 * h) {
            float* __restrict ar = re + base;
            float* __restrict ai = im + base;
            float* __restrict br = re + base + h;
            float* __restrict bi = im + base + h;
            for (int j = 0; j < h; ++j) {
                float tr = br[j] * wr[j] - bi[j] * wi[j];
                float ti = br[j] * wi[j] + bi[j] * wr[j];
                float xr = ar[j], xi = ai[j];
                ar[j] = xr + tr;
                ai[j] = xi + ti;
                br[j] = xr - tr;
                bi[j] = xi - ti;
            }
        }
    }
}

void Dct4(const Dct4Plan& p, const float* in, float* out) {
    alignas(16) float re[512];
    alignas(16) float im[512];
    const int n = p.n, m = p.m;
    for (int k = 0; k < n; ++k) {
        float a = in[2 * k], b = in[m - 1 - 2 * k];
        int r = p.bitrev[k];
        re[r] = a * p.preRe[k] - b * p.preIm[k];
        im[r] = a * p.preIm[k] + b * p.preRe[k];
    }
    Fft(p, re, im);
    for (int k = 0; k < n; ++k) {
        float zr = re[k] * p.postRe[k] - im[k] * p.postIm[k];
        float zi = re[k] * p.postIm[k] + im[k] * p.postRe[k];
        out[2 * k] = zr;
        out[m - 1 - 2 * k] = -zi;
    }
}

void Imdct(const Dct4Plan& p, float* block) {
    alignas(16) float x[1024];
    const int m = p.m, h = m / 2;
    Dct4(p, block, x);
    float* __restrict out = block;
    for (int n = 0; n < h; ++n) {
        out[n] = x[h + n];
        out[m - 1 - n] = 0.0f - x[h + n];
    }
    for (int n = 0; n < h; ++n) {
        out[m + h - 1 - n] = 0.0f - x[n];
        out[m + h + n] = 0.0f - x[n];
    }
}

}  // namespace

void Imdct1024(float* block) { Imdct(Plan1024(), block); }
void Imdct128(float* block) { Imdct(Plan128(), block); }

void Dct4Scaled(float* data, int m) {
    alignas(16) float x[1024];
    const Dct4Plan& p = m == 128 ? Plan128() : Plan1024();
    Dct4(p, data, x);
    for (int i = 0; i < p.m; ++i)
        data[i] = x[i];
}

}  // namespace aacdec
