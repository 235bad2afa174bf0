#pragma once
// What a test may set in the mremap of one_mapping_mremap.cpp (used from one thread at a
// time).

extern "C" {
// When above zero, counts the calls down: the one that brings it to zero fails with ENOMEM and
// moves nothing, after `mremap_on_failure` (when set) has run with that call's old address.
extern int mremap_fail_countdown;
extern void (*mremap_on_failure)(void* old_address);
}
