#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace vellora {

// libjpeg's error handling for code that cannot let it exit the process: an error jumps back to
// the caller's `setjmp(jump)`, and warnings (corrupt-data notes among them) are not printed.
struct JPEGErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;

    // Makes this the error manager of `info` (a compress or decompress struct).
    template <typename Info> void install(Info& info) {
        info.err = jpeg_std_error(&base);
        base.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<JPEGErrors*>(common->err)->jump, 1);
        };
        base.emit_message = [](j_common_ptr, int) {};
    }
};

} // namespace vellora
