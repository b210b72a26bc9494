// The conditioner library's 18 entry points, as plain extern "C" functions exported by
// libqorcond.so. Both the binding and the simulated library include this header.
//
// int is 32-bit; the record count of DoCondMenu is a signed 16-bit integer; a window handle
// is void* (the desktop window is a null handle). Entry points the program never calls are
// declared with the arguments the simulated library accepts; the binding forwards them.
#pragma once

#include <cstdint>

#include "cond/condchan.h"

using QorWindow = void*;

extern "C" {
typedef int (*InitCondFn)(int mode);                 //  1: 0 ready, -4 no K470 channel
typedef int (*PostLoadCondFn)(int flag);             //  2
typedef int (*PreUnloadCondFn)(int flag);            //  3
typedef int (*KillCondFn)(int mode);                 //  4
typedef int (*GetCondTypeFn)(void);                  //  5: 1 = K470
typedef int (*SetM640ProcFn)(void* proc);            //  6
typedef int (*CondOnChanFn)(int channel, int flag);  //  7: non-zero when fitted
// SetCondChan: 0 when the channel's conditioner took the record (the library may have changed
// it in place to what it took); any other value: it refused the record and keeps what it held
// (a value a K470 cannot take: a gain not among its steps, a mode out of range, a value that is
// not finite; or no conditioner on that channel). The program relies on this for refusals.
typedef int (*SetCondChanFn)(int channel, CONDCHAN* rec);  //  8: 0 taken, else refused
typedef int (*DoCondMenuFn)(CONDCHAN* records, int16_t count, int option1, int option2,
                            QorWindow parent);                            //  9: returns when closed
typedef int (*GetCondChanFn)(int channel, CONDCHAN* rec);                 // 10
typedef int (*SetMenuScalingFn)(int channel, float scale, float offset);  // 11
typedef void (*SetADCRangeFn)(double range);                              // 12
typedef void (*KillCondMenuFn)(void);                                     // 13
typedef int (*CondGainChangeFn)(int channel, int steps);                  // 14
typedef int (*CondOffsChangeFn)(int channel, int steps);                  // 15
typedef int (*CondGainToFn)(float gain, int channel, int flag);           // 16
typedef int (*CondOffsToFn)(float offset, int channel, int flag);         // 17
typedef int (*GetCondInfo2Fn)(int channel, char* text, int size);         // 18
}
