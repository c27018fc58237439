#pragma once

#include <memory>

// What a process that ends once its work is written (the headless merge) leaves to its
// end instead of taking apart: PDFium's documents and qpdf's readings are trees of
// objects freed one by one, which the end of the process gives back whole. Kept
// reachable from here, so that the sanitizer build's leak check counts them as kept, not
// lost. Never for the window, which lives on.
namespace lefttoprocessend {

// Keeps the object (with its deleter, never run) until the process ends. Any thread.
void keep(std::shared_ptr<void> object);

}  // namespace lefttoprocessend
