#pragma once

// Keeps the program's memory where its live data is, cycle after cycle. glibc serves a large block from
// its own mapping and gives it back when freed, but after the first such free it raises that threshold
// and serves later large blocks from the heap, which it keeps: a watch cycle frees lists and tables of
// hundreds of kilobytes, so from the second cycle on the process held a cycle's worth more than it used.
// Fixing the threshold at glibc's default keeps large blocks mapped, and returned, every cycle. Called
// once at start-up, before the first cycle.
void ReturnLargeBlocksToTheSystem();

// Gives the system back the free pages of every heap. A scan of a large mailbox makes and frees a small
// block for each message's values and lines, on the stage's thread and on this one, and glibc returns
// such pages only from the top of a heap: without this, a first scan of 100,000 messages left the process
// about 50 MB larger for as long as it ran. Called after each cycle; it does nothing while the heaps
// hold less than a few MB free, so that a cycle of a few messages does not give back pages the next one
// takes again at once.
void ReturnFreedMemory();
