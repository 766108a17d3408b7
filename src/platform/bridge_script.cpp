/*
 * Embeds the script file named by TOVRIN_BRIDGE_JS into read-only data at build time and hands it
 * out as a view between two labels.
 */
#include "platform/bridge_script.h"

__asm__(".section .rodata\n.global tovrin_bridge_js\ntovrin_bridge_js:\n.incbin \"" TOVRIN_BRIDGE_JS
        "\"\n.global tovrin_bridge_js_end\ntovrin_bridge_js_end:\n.byte 0\n.previous\n");
extern "C" const char tovrin_bridge_js[];
extern "C" const char tovrin_bridge_js_end[];

namespace tovrin::platform {
std::string_view bridge_script() { return {tovrin_bridge_js, static_cast<std::size_t>(tovrin_bridge_js_end - tovrin_bridge_js)}; }
}  // namespace tovrin::platform
