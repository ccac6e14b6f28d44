ALTER TABLE servers ADD COLUMN auth_type TEXT NOT NULL DEFAULT '';
ALTER TABLE servers ADD COLUMN secret_ref TEXT NOT NULL DEFAULT '';

UPDATE servers
SET auth_type = COALESCE(
  (SELECT CASE WHEN c.type = '' OR c.type = 'private_key' THEN 'ssh_key' ELSE c.type END
     FROM credentials c WHERE c.id = servers.credential_id),
  'ssh_key')
WHERE credential_id IS NOT NULL AND credential_id <> '';
