-- The products table as the program expects it.
-- STRICT rejects text that cannot become the column's type, as the Access engine does.
-- Text compares without regard to letter case, as users of that engine expect.
CREATE TABLE tblProducts (
    code     TEXT    NOT NULL PRIMARY KEY COLLATE NOCASE,
    category TEXT    COLLATE NOCASE,
    item     TEXT    COLLATE NOCASE,
    warranty INTEGER,
    price    REAL    DEFAULT 0,
    stock    INTEGER DEFAULT 0,
    sale     INTEGER NOT NULL DEFAULT 0 CHECK (sale IN (0, 1))
) STRICT;

-- Prices are currency: keep them exact to four decimals so that repeated
-- rises never drift into values like 104.99999999999999.  The WHEN guard
-- stops the trigger from firing itself again (recursive triggers may be on).
CREATE TRIGGER tblProducts_price_after_insert AFTER INSERT ON tblProducts
WHEN NEW.price IS NOT round(NEW.price, 4)
BEGIN
    UPDATE tblProducts SET price = round(NEW.price, 4) WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER tblProducts_price_after_update AFTER UPDATE OF price ON tblProducts
WHEN NEW.price IS NOT round(NEW.price, 4)
BEGIN
    UPDATE tblProducts SET price = round(NEW.price, 4) WHERE rowid = NEW.rowid;
END;

-- A row changed in the grid is found again by its key and the values shown,
-- and every listing that can be changed shows the item: this keeps a lookup
-- by the item alone (a listing without a key) from scanning the whole table.
-- Binary, like the term that finds the row exactly, so that LIKE, which
-- ignores letter case, reads every row as before.  It holds the key too, so
-- that a search of the items, which brings each row's key along, reads this
-- index alone instead of the whole table.
CREATE INDEX tblProducts_item ON tblProducts (item COLLATE BINARY, code);
