#pragma once

#ifdef __linux__
#include <asm/ioctl.h>
#include <termios.h>

// The kernel's termios2, which carries any line rate as a number. Declared
// here because the kernel's own header clashes with the C library's
// termios.h.
struct KernelTermios2
{
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

constexpr unsigned long get_termios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long set_termios2 = _IOW('T', 0x2B, KernelTermios2);
#endif
