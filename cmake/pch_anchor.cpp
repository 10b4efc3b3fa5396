// Anchors the shared precompiled header: a target needs one source to compile it.
