// How the process's allocator treats the working memory of its searches.
#pragma once

// Makes freed blocks of up to some tens of megabytes stay with the process
// for the next allocation instead of going back to the system at once. A
// quality search allocates and frees the same few megabytes (the crop's
// coefficients, libjpeg's buffers) at every step of a drag; fresh pages
// from the system cost a fault each, about a quarter of a 640 x 640 search.
// Blocks of 32 MiB and more (large pictures) still come from and go back to
// the system. Call once, at the start of main(). Does nothing where the C
// library has no such settings.
void KeepWorkingMemoryForReuse();
