#pragma once

// Keeps the program's memory where its live data is, cycle after cycle. glibc serves a large block from
// its own mapping and gives it back when freed, but after the first such free it raises that threshold
// and serves later large blocks from the heap, which it keeps: a watch cycle frees lists and tables of
// hundreds of kilobytes, so from the second cycle on the process held a cycle's worth more than it used.
// Fixing the threshold at glibc's default keeps large blocks mapped, and returned, every cycle. Called
// once at start-up, before the first cycle.
void ReturnLargeBlocksToTheSystem();
