// What the project's own libjpeg jobs share (the codec here, the size
// bounds of the export): the error manager that longjmps back into the job
// function, the order coefficients are sent in, and a buffer resize that
// never throws through libjpeg's frames. Not for code that does not call
// libjpeg itself.
#pragma once

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// Every libjpeg job is one C-style function over a plain job record. libjpeg
// reports fatal errors by calling error_exit, which must not return; ours
// longjmps back into the job function. Nothing with a destructor may live in
// the frames it jumps over, and the job record lives in the caller, so
// nothing the job function changed after setjmp is lost by the jump.
struct TLibjpegErrorMgr {
    jpeg_error_mgr Pub; // first: libjpeg hands back a pointer to it
    std::jmp_buf Jump;
};

[[noreturn]] inline void LibjpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TLibjpegErrorMgr*>(info->err)->Jump, 1);
}

// Warnings (corrupt data, premature end of file) and trace messages are
// ignored: a damaged picture loads with what was decoded.
inline void LibjpegIgnoreMessage(j_common_ptr, int) {}
inline void LibjpegIgnoreOutput(j_common_ptr) {}

inline void InitLibjpegErrorMgr(TLibjpegErrorMgr* err) {
    jpeg_std_error(&err->Pub);
    err->Pub.error_exit = LibjpegErrorExit;
    err->Pub.emit_message = LibjpegIgnoreMessage;
    err->Pub.output_message = LibjpegIgnoreOutput;
}

// Natural (row-major) index of each coefficient in the order a file sends
// them (zigzag), which is also the order of libjpeg's coef_bits.
inline constexpr std::array<std::uint8_t, DCTSIZE2> kZigzagToNatural = [] {
    std::array<std::uint8_t, DCTSIZE2> order{};
    int n = 0;
    for (int d = 0; d < 15; ++d) {
        const int lo = d > 7 ? d - 7 : 0, hi = d < 7 ? d : 7;
        for (int i = 0; i <= hi - lo; ++i) {
            const int row = d % 2 == 0 ? hi - i : lo + i; // even diagonals run upwards
            order[std::size_t(n++)] = std::uint8_t(row * 8 + (d - row));
        }
    }
    return order;
}();
static_assert(kZigzagToNatural[2] == 8 && kZigzagToNatural[3] == 16 && kZigzagToNatural[63] == 63);

// Growing a vector is C++ that may throw; the exception is caught here so
// that it never passes through libjpeg's frames. New elements are zero.
template <class T> bool ResizeWithoutThrow(std::vector<T>* buffer, std::size_t size) noexcept {
    try {
        buffer->resize(size);
        return true;
    } catch (...) {
        return false;
    }
}
