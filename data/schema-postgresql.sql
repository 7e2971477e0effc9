-- The products table on a PostgreSQL server, as the program expects it: the
-- columns of the data file's table, with the same rules.
-- citext compares without regard to letter case, as the file's NOCASE does.
CREATE EXTENSION IF NOT EXISTS citext;

CREATE TABLE tblProducts (
    code     citext        NOT NULL PRIMARY KEY,
    category citext,
    item     citext,
    warranty integer,
    -- Exact like a currency: four decimals, never a drifting binary fraction.
    -- A number, as the file's REAL column takes only numbers: numeric also
    -- keeps NaN and the infinities, which no price is.
    price    numeric(19,4) DEFAULT 0
             CONSTRAINT tblproducts_price_is_a_number
             CHECK (price NOT IN ('NaN', 'Infinity', '-Infinity')),
    stock    integer       DEFAULT 0,
    sale     integer       NOT NULL DEFAULT 0 CHECK (sale IN (0, 1))
);

-- A row changed in the grid is found again by the values shown, compared
-- exactly (letter case counts), and every listing that can be changed shows
-- the item: the lookup compares the item as plain text, so this index serves it.
CREATE INDEX tblProducts_item ON tblProducts ((item::text));

-- Each change of the program writes a mark of its own here in its transaction,
-- so that a COMMIT whose answer was lost is settled by whether the mark is
-- there. Every role that changes products needs SELECT, INSERT and DELETE on it.
CREATE TABLE IF NOT EXISTS computerdb_outcome_marks (
    mark uuid        PRIMARY KEY,
    made timestamptz NOT NULL DEFAULT now()
);
