"""The pool of live objects that a family of fuzz calls picks its subjects from."""


class CallPool:
    def __init__(self, fuzz):
        self.f = fuzz
        self.g = fuzz.g
        self.pool = []

    def discard(self, entry):
        if entry in self.pool:
            self.pool.remove(entry)

    def checked(self, entry, fn, *args):
        """A check on entry's model; a model that failed one leaves the pool, so that one
        fault is reported once."""
        if not self.f.check(fn, *args):
            self.discard(entry)
            return False
        return True

    def drop(self):
        if self.pool:
            self.pool.pop(self.g.r.randrange(len(self.pool)))
