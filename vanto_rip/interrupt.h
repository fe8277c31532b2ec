// Ctrl+C (SIGINT) and SIGTERM: a flag the rip polls between commands.
#ifndef VANTO_RIP_INTERRUPT_H
#define VANTO_RIP_INTERRUPT_H

namespace rip {

void install_interrupt_handlers();
bool interrupted();
int interrupt_signal();  // the signal that arrived, or 0

}  // namespace rip

#endif
