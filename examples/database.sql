-- The element database of examples/database.xml (and of the MOS database
-- actors in examples/gateway.xml), for SQLite:
--
--   mkdir -p data && sqlite3 data/database.sqlite < examples/database.sql
--
-- Stored functions are rows of dbdrv_procedures: one statement each, its
-- arguments ?1, ?2, ... The database libraries call them by these names.

-- The elements: the MOS database actor reads the first ten columns in this
-- order; the namespace handler reads id and content; subcategory is the
-- push filter's.
CREATE TABLE plakat_data (
    id INTEGER PRIMARY KEY,
    kind INTEGER,
    template TEXT,
    created TIMESTAMP,
    slug TEXT,
    flags INTEGER,
    stop_points INTEGER,
    continue_count INTEGER,
    duration REAL,
    content TEXT,
    subcategory TEXT
);

INSERT INTO plakat_data VALUES
    (42, 1, 'weather', datetime('now'), 'Weather', 0, 2, -1, 10.0,
     '<entry><entry name="title">Rain later</entry><entry name="region">North</entry></entry>', 'news'),
    (43, 1, 'lower_third', datetime('now'), 'Lower third', 0, 1, 1, 5.5,
     '<entry><entry name="name">A. Person</entry><entry name="role">Reporter</entry></entry>', 'news'),
    (44, 2, 'score', datetime('now'), 'Score', 0, 0, 0, 0.0,
     '<entry><entry name="home">2</entry><entry name="away">1</entry></entry>', 'sport');

CREATE TABLE dbdrv_procedures (name TEXT PRIMARY KEY, body TEXT);
INSERT INTO dbdrv_procedures VALUES
    -- The data of the ids asked for, given as "1,2,3".
    ('ZARN_CONTENT.GET_DATA',
     'SELECT id, content FROM plakat_data WHERE id IN (SELECT value FROM json_each(''['' || ?1 || '']'')) ORDER BY id'),
    -- The ids of a sub-category (the push filter).
    ('ZARN_CONTENT.GET_IDS', 'SELECT id FROM plakat_data WHERE subcategory = ?1 ORDER BY id'),
    -- The elements of the last ?2 days, ordered by ?1 (ASC or DESC).
    ('ZARN_CONTENT.GET_ALL_ELEMENTS',
     'SELECT id, kind, template, created, slug, flags, stop_points, continue_count, duration, content '
     || 'FROM plakat_data WHERE created >= datetime(''now'', ''-'' || ?2 || '' days'') '
     || 'ORDER BY CASE WHEN ?1 = ''ASC'' THEN id ELSE -id END');

-- The parameter table: where payloads are served, the character set, the
-- queue's message format for the MOS notifier (3: plain, 4: extended).
CREATE TABLE zarn_parameters (name TEXT, value TEXT);
INSERT INTO zarn_parameters VALUES
    ('app_server', '127.0.0.1:8580'),
    ('payload_uri_template', '/payload/{id}'),
    ('lie_about_db_encoding', 'no'),
    ('protocol', '3');

-- The queue: its payload type (five columns: element id, message type,
-- text, operation, data) and the queue table. A producer adds a row:
--
--   INSERT INTO zarn_message_queue (id, msg_type_id, msg, operation, data)
--   VALUES (42, 100, 'edited', 'UPDATE', '<entry><entry name="title">Sun</entry></entry>');
--
-- Types 100 (element XML) and 101 (its image) reach the namespace handler
-- with mq_identifier "element"; 300 to 399 the MOS notifier, whose data is
-- a <ROW> with ACTION, DNR, DESCRIPTION and the other fields.
CREATE TABLE zarnmessage_typ (id INTEGER, msg_type_id INTEGER, msg TEXT, operation TEXT, data TEXT);
CREATE TABLE zarn_message_queue (
    msgid INTEGER PRIMARY KEY,
    id INTEGER,
    msg_type_id INTEGER,
    msg TEXT,
    operation TEXT,
    data TEXT
);
