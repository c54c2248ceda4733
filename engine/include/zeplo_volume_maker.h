/* Who made a volume that has no letter yet, as the stand-in engine tells
 * it. Not part of the engine interface the programs import: a caller whose
 * create went unanswered (its service silent, or ended during the call) may
 * find the volume the engine made for it later, and must not take one that
 * another program or another user made meanwhile and is about to link.
 */
#ifndef ZEPLO_ZEPLO_VOLUME_MAKER_H
#define ZEPLO_ZEPLO_VOLUME_MAKER_H

#include "engine/include/zeplo.h"

/* VolumeInfo.Flags: the volume has no letter yet and the calling process
 * made it (the process and its start as the kernel names them). */
#define ZEPLO_VOLINFO_CALLERS_OWN 0x80000000u /* bit 31 */

#endif
