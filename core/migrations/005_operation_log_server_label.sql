-- The name and host of the server an operation ran on, so a record whose
-- server was deleted meanwhile still says where it ran.
ALTER TABLE operation_logs ADD COLUMN server_label TEXT NOT NULL DEFAULT '';
