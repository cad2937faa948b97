// Copies a thread's registers from the kernel's signal frame into the
// minidump's x86-64 CONTEXT layout.
#include "minidump_format.h"
#include "minidump_writer.h"

#include <cstring>

namespace Dendrix::crashdump
{

namespace md = minidump;

// Every field of the context that is not written below stays zero from the memset, so a missing
// register reads as zero rather than as stale bytes.
void CaptureThreadState(const ucontext_t* uc, uint32_t tid, ThreadState& state)
{
    namespace ctx = md::context;
    state.tid = tid;
    uint8_t* c = state.context;
    memset(c, 0, md::kContextSize);
    const greg_t* g = uc->uc_mcontext.gregs;
    auto put64 = [c](uint32_t at, greg_t value) { memcpy(c + at, &value, 8); };
    auto put16 = [c](uint32_t at, uint16_t value) { memcpy(c + at, &value, 2); };
    uint32_t flags = md::kContextFlagsFull;
    memcpy(c + ctx::kFlags, &flags, 4);
    // The kernel packs three 16-bit selectors into one slot: CS in bits 0 to 15, GS in bits 16 to
    // 31 and FS in bits 32 to 47, as the shifts below take them apart.
    auto csgsfs = uint64_t(g[REG_CSGSFS]);
    put16(ctx::kSegCs, uint16_t(csgsfs));
    put16(ctx::kSegGs, uint16_t(csgsfs >> 16));
    put16(ctx::kSegFs, uint16_t(csgsfs >> 32));
    put16(ctx::kSegSs, 0x2B); // not saved by the kernel; the user data selector
    auto eflags = uint32_t(g[REG_EFL]);
    memcpy(c + ctx::kEFlags, &eflags, 4);
    put64(ctx::kRax, g[REG_RAX]);
    put64(ctx::kRcx, g[REG_RCX]);
    put64(ctx::kRdx, g[REG_RDX]);
    put64(ctx::kRbx, g[REG_RBX]);
    put64(ctx::kRsp, g[REG_RSP]);
    put64(ctx::kRbp, g[REG_RBP]);
    put64(ctx::kRsi, g[REG_RSI]);
    put64(ctx::kRdi, g[REG_RDI]);
    // R8 to R15 are adjacent both in gregs and in the context, 8 bytes apart, so one loop copies
    // all eight.
    for (int r = 0; r < 8; ++r)
        put64(ctx::kR8 + 8 * uint32_t(r), g[REG_R8 + r]);
    put64(ctx::kRip, g[REG_RIP]);
    // fpregs can be null. The float save area and MXCSR then keep their zeros. When it is present,
    // MXCSR is also copied to its own field outside the save area.
    if (const auto* fp = uc->uc_mcontext.fpregs) {
        memcpy(c + ctx::kFloatSave, fp, ctx::kFloatSaveSize);
        memcpy(c + ctx::kMxCsr, &fp->mxcsr, 4);
    }
    state.rsp = uint64_t(g[REG_RSP]);
}

} // namespace Dendrix::crashdump
